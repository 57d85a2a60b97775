// Night photographs of mobile devices: an image darkened by one random
// offset, then covered with Gaussian grain of a random strength.
#include "ops/noise.hpp"

#include "kernels/noise.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
namespace noise = tarv::noise;
using tarv::View;

// Darkens an image by one random offset and then lays random grain over it, both as
// Python-callable functions. dusk_grain_transform looks up the two steps by name in the module's
// globals and hands the darkened image from the first to the second. Darkening tries a native
// kernel and falls back to NumPy's own calls, using the same drawn offset either way. The grain
// goes through the shared additive_grain, which receives grain_sigma as a callback. The order of
// the random draws, first the offset and then those of the grain, is part of the result for a
// given random state.
constexpr const char* kWeakDelta = "Warning! init_delta should be larger than 50 that get better effect.";

PyObject* dwn_brightness(Call& c) {
  PyObject* image = c[0];
  PyObject* init_delta = c[1];
  c.at(23);
  // The comparison is Python's own, so init_delta may be any object that compares with 50. 49
  // prints the warning and 50 does not; the darkening goes on in both cases.
  if (truth(Ref::steal(PyObject_RichCompare(init_delta, obj(50).get(), Py_LT)))) {
    c.at(24);
    call(c.builtin("print"), obj(kWeakDelta));
  }
  c.at(25);
  std::optional<View> src = noise::source_view(image, 1, tarv::kMaxDims);
  if (src && !noise::numpy_itself(c)) src.reset();
  Ref work;  // image.astype(np.float64), where NumPy computes it
  // Without a readable view the cast runs here, ahead of the draw, so an image that cannot be cast
  // raises before a random number is used up.
  if (!src) work = call_method(image, "astype", getattr(c.global("np"), "float64"));
  c.at(26);
  Ref low = Ref::steal(PyNumber_Negative(init_delta));
  // The bounds are negative because the offset is added later. With init_delta = 100 they are -100
  // and -100 + 100 // 5 = -80; with the default 32 they are -32 and -32 + 6 = -26.
  Ref high = add(Ref::steal(PyNumber_Negative(init_delta)).get(), floordiv(init_delta, obj(5).get()).get());
  Ref delta = draw::np_random(c, "uniform", low, high);
  if (src && PyFloat_CheckExact(delta.get())) {
    // In the memory order of the image, as astype, the clip and the cast keep it.
    Ref out = Ref::steal(
        PyArray_NewLikeArray(np::arr(image), NPY_KEEPORDER, PyArray_DescrFromType(NPY_UBYTE), 0));
    // When the kernel returns false, out is dropped and the steps below start again from the image
    // with the same delta, so the offset is not drawn twice.
    if (kernels::shift_clip(*src, PyFloat_AS_DOUBLE(delta.get()), np::view(np::arr(out)))) return out.release();
  }
  // NumPy's own steps: an image the kernels do not read, a rebound `np`, an
  // offset that is no float, or a NaN on its way to the cast.
  if (!work) {
    c.at(25);
    // Reached when a view was available and the cast had been put off; work is still empty only in
    // that case.
    work = call_method(image, "astype", getattr(c.global("np"), "float64"));
  }
  c.at(27);
  // The in-place addition changes the float64 copy made by astype, not the caller's image.
  work = Ref::steal(PyNumber_InPlaceAdd(work.get(), delta.get()));
  c.at(28);
  Ref uint8 = getattr(c.global("np"), "uint8");
  // Clipping has to come before the cast: 30 - 90 gives -60, which uint8 cannot hold, and the clip
  // turns it into 0.
  return call(uint8, noise::clip_keywords(c, work.get())).release();
}

Ref grain_sigma(Call& c) {
  c.at(46);  // mean = 0
  c.at(47);
  // One variance is drawn per call and its square root returned as sigma: 0.05 gives about 0.224,
  // 0.03 about 0.173 and 0.01 exactly the weakest grain, 0.1.
  Ref var = draw::choice(c, list({obj(0.05), obj(0.03), obj(0.01)}));
  c.at(48);
  return Ref::steal(PyNumber_Power(var.get(), obj(0.5).get(), Py_None));
}

// The gap between 45 and 49 is filled by grain_sigma, which reports 46 to 48 itself.
constexpr noise::GrainLines kGrainLines{44, 45, 49, 0, 50, 51, 52};

PyObject* generate_dusk_grain(Call& c) { return noise::additive_grain(c, c[0], kGrainLines, grain_sigma).release(); }

PyObject* dusk_grain_transform(Call& c) {
  c.at(82);
  // Both steps are found through the module's globals at call time, so a rebound name takes effect
  // here too.
  Ref image = call(c.global("_dwn_brightness"), c[0], c[1]);
  c.at(83);
  return call(c.global("_generate_dusk_grain"), image).release();
}

// The self-test: matplotlib's sample photograph darkened (written to
// "dwn.jpg"), then with grain ("result.jpg"), in the working directory.
PyObject* self_test(Call& c) {
  PyObject* g = c.module().globals();
  noise::load_sample_picture(c, 87);
  c.at(91);
  // This rebinds the global "image" to the darkened picture, so the file written next and the
  // grain step both use the darkened one. An init_delta of 100 stays clear of the warning and
  // shifts by -100 to -80.
  setitem(g, "image",
          call_kw(c.global("_dwn_brightness"), {c.global("image")}, {{"init_delta", obj(100)}}).get());
  c.at(92);
  call(getattr(c.global("cv2"), "imwrite"), obj("dwn.jpg"), c.global("image"));
  c.at(93);
  setitem(g, "noisy_image", call(c.global("_generate_dusk_grain"), c.global("image")).get());
  c.at(94);
  call(getattr(c.global("cv2"), "imwrite"), obj("result.jpg"), c.global("noisy_image"));
  return none().release();
}

// The default of 32 lies below 50, so a call that leaves init_delta out prints the warning.
const FunctionDef kDwnBrightness{
    "_dwn_brightness", 6,
    "Decrease the brightness of the image\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : ndarray\n"
    "        Image data of shape (height, width, 3), grey levels 0..255.\n"
    "    init_delta : int\n"
    "        Darkening strength (default 32): every pixel is darkened by one\n"
    "        random offset of more than init_delta - init_delta // 5 and at\n"
    "        most init_delta grey levels. Values below 50 print a warning.\n"
    "\n"
    "    Returns\n"
    "    -------\n"
    "    ndarray\n"
    "        The darkened image, uint8.\n"
    "    ",
    {{"image"}, {"init_delta", 32}},
    {"delta"},
    dwn_brightness};

const FunctionDef kGenerateDuskGrain{
    "_generate_dusk_grain", 31,
    "Add noise data to the image\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : ndarray\n"
    "        Image data of shape (height, width, 3), grey levels 0..255.\n"
    "\n"
    "    Returns\n"
    "    -------\n"
    "    ndarray\n"
    "        The image with Gaussian grain of a random strength, uint8.\n"
    "    ",
    {{"image"}},
    {"row", "col", "ch", "mean", "var", "sigma", "gauss", "noisy"},
    generate_dusk_grain};

// Unlike _dwn_brightness, init_delta has no default here and the caller must pass it.
const FunctionDef kDuskGrainTransform{
    "dusk_grain_transform", 55,
    "Simulate the noise of photographs taken with mobile devices at night.\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : ndarray\n"
    "        Image data of shape (height, width, 3).\n"
    "    init_delta : int\n"
    "        Darkening strength, see _dwn_brightness. Values of 50 or more give\n"
    "        the better effect; smaller ones print a warning.\n"
    "\n"
    "    Returns\n"
    "    -------\n"
    "    ndarray\n"
    "        The darkened image with grain, uint8.\n"
    "\n"
    "    Notes\n"
    "    -----\n"
    "    The image is darkened by one random offset for all pixels, clipped and\n"
    "    cast to 8 bits, then covered with Gaussian grain whose variance is\n"
    "    drawn from 0.05, 0.03 and 0.01.\n"
    "\n"
    "    Examples\n"
    "    --------\n"
    "    image = cv2.imread(\"street.jpg\")\n"
    "    image = tarv.dusk_grain_transform(image, init_delta=12)\n"
    "    ",
    {{"image"}, {"init_delta"}},
    {},
    dusk_grain_transform};
}  // namespace

// The Def entries carry the names that c.global looks up above; renaming a function means changing
// its FunctionDef and those lookups together.
TARV_MODULE(dusk_grain, "tarv.core.dusk_grain",
            "Night darkening and grain: an image darkened by a random offset and covered with "
            "Gaussian grain.",
            {{"print", 24}, {"str", 88}},
            {Import{"cv2", 1}, Import{"numpy", 2, "np"}, Import{"random", 3}, Def{kDwnBrightness},
             Def{kGenerateDuskGrain}, Def{kDuskGrainTransform}, MainBlock{self_test, 86}})
