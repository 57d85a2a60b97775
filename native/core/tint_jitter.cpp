// Saturation and brightness jitter: an image converted to HSV, its saturation
// and value channels scaled by two random factors, and converted back.
#include <cmath>

#include "bridge/cv2.hpp"
#include "kernels/noise.hpp"
#include "ops/noise.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
namespace noise = tarv::noise;
using tarv::DType;
using tarv::View;

// (random.random() * 2 - 1) * fraction + 1
Ref factor(Call& c, PyObject* fraction) {
  Ref r = draw::random(c);
  Ref t = sub(mul(r.get(), obj(2).get()).get(), obj(1).get());
  return add(mul(t.get(), fraction).get(), obj(1).get());
}

// The factor as NumPy multiplies a float32 channel by it: a float whose
// float32 value keeps every product of 0..255 finite.
std::optional<float> plain_factor(const Ref& a) {
  if (!PyFloat_CheckExact(a.get())) return std::nullopt;
  const double d = PyFloat_AS_DOUBLE(a.get());
  if (!(std::fabs(d) < 1e30)) return std::nullopt;
  return static_cast<float>(d);
}

// image_hsv[:, :, k]
Ref channel_index(long long k) {
  Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
  return tuple({all, all, obj(k)});
}

// np.clip(x, a_min=0, a_max=255, out=x)
void clip_in_place(Call& c, const Ref& x) {
  call_kw(getattr(c.global("np"), "clip"), {x}, {{"a_min", obj(0)}, {"a_max", obj(255)}, {"out", x}});
}

// The channels as float32 arrays of their own, scaled by NumPy.
struct Channels {
  Ref s, v;
};

Channels copy_channels(Call& c, const Ref& hsv) {
  Channels ch;
  c.at(32);
  ch.s = call_method(getitem(hsv, channel_index(1)).get(), "astype", getattr(c.global("np"), "float32"));
  c.at(33);
  ch.v = call_method(getitem(hsv, channel_index(2)).get(), "astype", getattr(c.global("np"), "float32"));
  return ch;
}

// x *= a; if a > 1: np.clip(x, a_min=0, a_max=255, out=x)
void scale_channel(Call& c, Ref& x, const Ref& a, int line) {
  c.at(line);
  x = Ref::steal(PyNumber_InPlaceMultiply(x.get(), a.get()));
  c.at(line + 1);
  if (greater(a.get(), obj(1).get())) {
    c.at(line + 2);
    clip_in_place(c, x);
  }
}

PyObject* hsv_transform(Call& c) {
  PyObject* image = c[0];
  PyObject* fraction = c[1];
  c.at(31);
  Ref hsv = cv2::call(c, "cvtColor", image, cv2::attr(c, "COLOR_BGR2HSV"));
  np::ensure();
  // The native steps scale both channels in place, in one pass, once both
  // factors are known; NumPy's run statement by statement.
  bool native = false;
  if (PyArray_CheckExact(hsv.get()) && PyArray_ISWRITEABLE(np::arr(hsv)) && noise::numpy_itself(c)) {
    const View h = np::view(np::arr(hsv));
    native = h.ndim == 3 && h.shape[2] >= 3 && (h.type == DType::UInt8 || h.type == DType::Float32);
  }
  Channels ch;
  if (!native) ch = copy_channels(c, hsv);
  c.at(34);
  Ref a_s = factor(c, fraction);
  std::optional<float> fs;
  if (native && !(fs = plain_factor(a_s))) {
    native = false;
    ch = copy_channels(c, hsv);
  }
  if (!native) scale_channel(c, ch.s, a_s, 35);
  c.at(38);
  Ref a_v = factor(c, fraction);
  std::optional<float> fv;
  if (native && !(fv = plain_factor(a_v))) {
    native = false;
    ch = copy_channels(c, hsv);
    scale_channel(c, ch.s, a_s, 35);
  }
  if (!native) scale_channel(c, ch.v, a_v, 39);
  if (native && !kernels::scale_saturation_value(np::view(np::arr(hsv)), *fs, *fv)) {
    // A float image holding values that are not finite: NumPy warns.
    native = false;
    ch = copy_channels(c, hsv);
    scale_channel(c, ch.s, a_s, 35);
    scale_channel(c, ch.v, a_v, 39);
  }
  if (!native) {
    // Negative factors leave negative values, which no cast to 8 bits keeps.
    c.at(42);
    clip_in_place(c, ch.s);
    c.at(43);
    clip_in_place(c, ch.v);
    c.at(44);
    setitem(hsv.get(), channel_index(1).get(),
            call_method(ch.s.get(), "astype", getattr(c.global("np"), "uint8")).get());
    c.at(45);
    setitem(hsv.get(), channel_index(2).get(),
            call_method(ch.v.get(), "astype", getattr(c.global("np"), "uint8")).get());
  }
  c.at(46);
  return cv2::call(c, "cvtColor", hsv, cv2::attr(c, "COLOR_HSV2BGR")).release();
}

const FunctionDef kHsvTransform{
    "hsv_transform", 6,
    "Change the image in HSV space by fraction.\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : ndarray\n"
    "        BGR image data of shape (height, width, 3).\n"
    "    fraction : float\n"
    "        Control the weight used in HSV transformation (default: {0.50}).\n"
    "\n"
    "    Returns\n"
    "    -------\n"
    "    ndarray\n"
    "        The BGR image with its saturation and brightness scaled.\n"
    "\n"
    "    Notes\n"
    "    -----\n"
    "    Saturation and value are each multiplied by a random factor of their\n"
    "    own, uniform in [1 - fraction, 1 + fraction), and kept within 0..255;\n"
    "    the hue is left as it is.\n"
    "\n"
    "    Examples\n"
    "    --------\n"
    "    image = tarv.hsv_transform(image, fraction=0.3)\n"
    "    ",
    {{"image"}, {"fraction", 0.50}},
    {"image_hsv", "s", "v", "a"},
    hsv_transform};
}  // namespace

TARV_MODULE(tint_jitter, "tarv.core.tint_jitter",
            "Saturation and brightness jitter of an image in HSV space.", {},
            {Import{"random", 1}, Import{"numpy", 2, "np"}, Import{"cv2", 3}, Def{kHsvTransform}})
