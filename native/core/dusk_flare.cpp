// Synthetic sensor noise of four kinds: additive Gaussian, salt and pepper,
// Poisson and speckle. The noise values come from NumPy's global generator;
// the arithmetic around them runs natively in one pass where NumPy's own
// steps give the same result, and through NumPy otherwise.
#include "ops/noise.hpp"

#include "kernels/noise.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
namespace noise = tarv::noise;
using tarv::DType;
using tarv::View;

// ---- "gauss" ------------------------------------------------------------------

Ref gauss_sigma(Call& c) {
  c.at(28);  // mean = 0
  c.at(29);  // var = 0.1
  c.at(30);
  // The standard deviation for a variance of 0.1, about 0.316, computed with Python's own power
  // operator. additive_grain receives this function as an argument.
  return Ref::steal(PyNumber_Power(obj(0.1).get(), obj(0.5).get(), Py_None));
}

constexpr noise::GrainLines kGaussLines{26, 27, 31, 32, 33, 34, 35};

// ---- "s&p" --------------------------------------------------------------------

// np.ceil(amount * image.size * share)
Ref coordinate_count(Call& c, PyObject* image, const Ref& amount, const Ref& share) {
  Ref ceil = getattr(c.global("np"), "ceil");
  // The product is formed left to right in Python arithmetic. A 64 by 64 by 3 image has 12288
  // elements, so 12288 * 0.004 * 0.5 = 24.576 and the count is 25. It is still a float here;
  // axis_draws converts it.
  Ref product = mul(mul(amount.get(), getattr(image, "size").get()).get(), share.get());
  return call(ceil, product);
}

// [np.random.randint(0, i, int(count)) for i in image.shape]
Ref axis_draws(Call& c, PyObject* image, const Ref& count) {
  Ref coords = Ref::steal(PyList_New(0));
  Ref axes = Ref::steal(PyObject_GetIter(getattr(image, "shape").get()));
  // One array of n indexes is drawn for each axis, in axis order, and the arrays are read together
  // as coordinates. NumPy's upper bound is excluded, so an index stays below its axis length.
  // Coordinates can repeat, so fewer than n elements may change.
  while (PyObject* raw = PyIter_Next(axes.get())) {
    Ref i = Ref::steal(raw);
    Ref n = to_int(count.get());
    check(PyList_Append(coords.get(), draw::np_random(c, "randint", 0, i, n).get()));
  }
  // PyIter_Next returns null both at the end and on failure, so the pending exception decides
  // which it was.
  if (PyErr_Occurred()) raise();
  return coords;
}

// The value written at salt coordinates: the largest value of an integer
// element type, 1 for any other. `native` gets it as a C integer where the
// image is an array the scatter kernel can write.
Ref salt_value(Call& c, PyObject* image, std::optional<long long>& native) {
  // An empty native tells write_at to assign through NumPy, so a value left from an earlier use
  // must not survive.
  native.reset();
  if (PyArray_CheckExact(image) && noise::numpy_itself(c)) {
    switch (np::dtype(np::arr(image))) {
      case DType::Int8: native = INT8_MAX; break;
      case DType::UInt8: native = UINT8_MAX; break;
      case DType::Int16: native = INT16_MAX; break;
      case DType::UInt16: native = UINT16_MAX; break;
      case DType::Int32: native = INT32_MAX; break;
      case DType::UInt32: native = UINT32_MAX; break;
      case DType::Int64: native = INT64_MAX; break;
      // The largest uint64 does not fit a long long, so native stays empty and both the salt and
      // the pepper go through NumPy.
      case DType::UInt64: return Ref::steal(PyLong_FromUnsignedLongLong(UINT64_MAX));
      case DType::Bool: case DType::Float16: case DType::Float32: case DType::Float64:
        native = 1;
        break;
      case DType::Other: break;
    }
    if (native) return obj(*native);
  }
  // Reached for array subclasses, byte-swapped arrays and other element types, where NumPy itself
  // is asked. A big-endian int16 image, for example, is an integer type and gives 32767.
  Ref np_ = c.global("np");
  Ref dtype = getattr(image, "dtype");
  if (truth(call(getattr(np_, "issubdtype"), dtype, getattr(np_, "integer"))))
    return getattr(call(getattr(np_, "iinfo"), getattr(image, "dtype")), "max");
  return obj(1);
}

// The bytes of `value` (0 or the salt) as one element of type t.
void element_bytes(DType t, long long value, unsigned char* out) {
  // Copies the object representation, so out needs no alignment but must have room for the widest
  // element, 8 bytes.
  auto put = [&]<class T>(T v) { std::memcpy(out, &v, sizeof v); };
  switch (t) {
    // Booleans are stored as exactly 0 or 1, whatever nonzero value comes in.
    case DType::Bool: put(static_cast<uint8_t>(value != 0)); break;
    case DType::Int8: put(static_cast<int8_t>(value)); break;
    case DType::UInt8: put(static_cast<uint8_t>(value)); break;
    case DType::Int16: put(static_cast<int16_t>(value)); break;
    case DType::UInt16: put(static_cast<uint16_t>(value)); break;
    case DType::Int32: put(static_cast<int32_t>(value)); break;
    case DType::UInt32: put(static_cast<uint32_t>(value)); break;
    case DType::Int64: put(static_cast<int64_t>(value)); break;
    case DType::UInt64: put(static_cast<uint64_t>(value)); break;
    case DType::Float16: put(static_cast<uint16_t>(value ? 0x3C00 : 0)); break;  // 1.0 or 0.0
    case DType::Float32: put(static_cast<float>(value)); break;
    case DType::Float64: put(static_cast<double>(value)); break;
    case DType::Other: break;
  }
}

// out[tuple(coords)] = value: natively where out and the coordinates allow it.
void write_at(const Ref& out, const Ref& coords, const Ref& value, std::optional<long long> native) {
  // Each condition guards a direct memory write: a value that fits a C integer, a plain ndarray,
  // permission to write, and one index array for each of three axes. When one fails, NumPy does
  // the assignment at the end.
  if (native && PyArray_CheckExact(out.get()) && PyArray_ISWRITEABLE(np::arr(out)) &&
      PyList_GET_SIZE(coords.get()) == 3) {
    const View o = np::view(np::arr(out));
    View idx[3];
    bool arrays = o.type != DType::Other && o.ndim == 3;
    for (int a = 0; a < 3 && arrays; ++a) {
      PyObject* item = PyList_GET_ITEM(coords.get(), a);
      // The items are borrowed from coords, which keeps the index arrays alive while their views
      // are in use.
      arrays = PyArray_CheckExact(item) && PyArray_NDIM(np::arr(item)) == 1;
      if (arrays) idx[a] = np::view(np::arr(item));
    }
    unsigned char bytes[8] = {};
    if (arrays) {
      element_bytes(o.type, *native, bytes);
      // A false result falls through to the NumPy assignment with the same coordinates, so nothing
      // is drawn again.
      if (kernels::scatter(o, idx[0], idx[1], idx[2], bytes)) return;
    }
  }
  // As a tuple the arrays index one axis each; a list could be taken as a single index into the
  // first axis.
  Ref index = Ref::steal(PyList_AsTuple(coords.get()));
  setitem(out.get(), index.get(), value.get());
}

Ref salt_and_pepper(Call& c, PyObject* image) {
  c.at(37);
  Ref dims[3];
  // The three lengths are not read again; unpacking them ties this kind of noise to images with
  // exactly three axes.
  unpack(getattr(image, "shape").get(), dims, 3);
  c.at(38);
  Ref s_vs_p = obj(0.5);
  c.at(39);
  Ref amount = obj(0.004);
  c.at(40);
  // Salt and pepper are both written to this copy, and the caller's image stays as it was.
  Ref out = call(getattr(c.global("np"), "copy"), image);
  c.at(42);
  Ref num_salt = coordinate_count(c, image, amount, s_vs_p);
  c.at(43);
  Ref coords = axis_draws(c, image, num_salt);
  c.at(44);
  std::optional<long long> native;
  Ref salt = salt_value(c, image, native);
  c.at(45);
  write_at(out, coords, salt, native);
  c.at(47);
  // The share is 1.0 - 0.5, so pepper gets the same count as salt, 25 for the 64 by 64 by 3
  // example, but with coordinates of its own.
  Ref num_pepper = coordinate_count(c, image, amount, sub(obj(1.0).get(), s_vs_p.get()));
  c.at(48);
  coords = axis_draws(c, image, num_pepper);
  c.at(49);
  // Only an engaged value is replaced: if the salt had no native form, the pepper takes the NumPy
  // path too.
  if (native) native = 0;
  // Pepper is written last, so an element picked by both draws ends as 0.
  write_at(out, coords, obj(0), native);
  return out;
}

// ---- "poisson" ----------------------------------------------------------------

// A new array of a view's shape.
np::Array new_like(const View& v, int typenum) {
  npy_intp dims[tarv::kMaxDims];
  for (int d = 0; d < v.ndim; ++d) dims[d] = v.shape[d];
  // The memory is uninitialised, so a kernel has to fill the whole array before it is used.
  Ref a = Ref::steal(PyArray_SimpleNew(v.ndim, dims, typenum));
  return {a, np::view(np::arr(a))};
}

// An integer array of a view's shape (the Poisson draws).
std::optional<View> integers_of_shape(PyObject* o, const View& like) {
  if (!PyArray_CheckExact(o) || PyArray_NDIM(np::arr(o)) != like.ndim) return std::nullopt;
  View v = np::view(np::arr(o));
  // The width of NumPy's Poisson draws depends on the platform and release, so both integer sizes
  // are accepted.
  if (v.type != DType::Int64 && v.type != DType::Int32) return std::nullopt;
  for (int d = 0; d < v.ndim; ++d)
    if (v.shape[d] != like.shape[d]) return std::nullopt;
  return v;
}

Ref poisson(Call& c, PyObject* image) {
  c.at(52);
  std::optional<View> src = noise::source_view(image, 1, tarv::kMaxDims);
  // Native steps stand in for NumPy's only while the module's np is NumPy itself; otherwise its
  // functions are called.
  if (src && !noise::numpy_itself(c)) src.reset();
  const int64_t distinct = src ? kernels::distinct_count(*src) : -1;
  Ref vals;
  // A count of -1 means there is no native source, and a negative result from the kernel is
  // handled alike: np.unique does the counting.
  if (distinct >= 0) {
    vals = obj(static_cast<long long>(distinct));
  } else {
    Ref unique = call(getattr(c.global("np"), "unique"), image);
    vals = call(c.builtin("len"), unique);
  }
  c.at(53);
  {
    Ref np_ = c.global("np");
    Ref ceil = getattr(np_, "ceil");
    Ref exponent = call(ceil, call(getattr(np_, "log2"), vals));
    // Rounds the count up to a power of two: 200 distinct values give log2 of about 7.64, then 8,
    // then 256. A single distinct value gives 1.
    vals = Ref::steal(PyNumber_Power(obj(2).get(), exponent.get(), Py_None));
  }
  c.at(54);
  // image * vals is float64 for every source but float32, whose product
  // NumPy releases do not type alike.
  const bool native = src && src->type != DType::Float32 && PyFloat_Check(vals.get());
  Ref poisson_draw = getattr(getattr(c.global("np"), "random"), "poisson");
  Ref lam;
  if (native) {
    np::Array l = new_like(*src, NPY_DOUBLE);
    // Fills the array of expected values, each source element times vals, which np.random.poisson
    // then draws from.
    kernels::scale(*src, PyFloat_AS_DOUBLE(vals.get()), l.view);
    lam = l.object;
  } else {
    lam = mul(image, vals.get());
  }
  Ref draws = call(poisson_draw, lam);
  // Drops the array of expected values before the output is allocated; the draws no longer need
  // it.
  lam = Ref();
  Ref scale = call(c.builtin("float"), vals);
  if (native && PyFloat_CheckExact(scale.get())) {
    if (std::optional<View> d = integers_of_shape(draws.get(), *src)) {
      np::Array out = new_like(*src, NPY_UBYTE);
      // When the kernel declines, the same draws go on through the NumPy steps below, so the
      // generator advances equally on both paths.
      if (kernels::poisson_result(*d, PyFloat_AS_DOUBLE(scale.get()), out.view)) return out.object;
    }
  }
  Ref noisy = truediv(draws.get(), scale.get());
  c.at(55);
  noisy = noise::clip_positional(c, noisy.get());
  c.at(56);
  return noise::to_uint8(c, noisy.get());
}

// ---- "speckle" ----------------------------------------------------------------

Ref speckle(Call& c, PyObject* image) {
  c.at(58);
  Ref dims[3];
  unpack(getattr(image, "shape").get(), dims, 3);
  c.at(59);
  // Drawn before the native path is chosen, so a seeded run uses up the same numbers whichever
  // path follows.
  Ref gauss = draw::np_random(c, "randn", dims[0], dims[1], dims[2]);
  std::optional<View> src = noise::source_view(image, 3, 3);
  if (src && !noise::numpy_itself(c)) src.reset();
  const std::optional<View> g = src ? noise::float64_of_shape(gauss.get(), *src) : std::nullopt;
  if (g) {
    np::Array out = np::empty({src->shape[0], src->shape[1], src->shape[2]}, NPY_UBYTE);
    // If the kernel declines, control continues below with the same noise. No reshape is needed
    // then, because float64_of_shape has already matched it to the source.
    if (kernels::speckle_noise(*src, *g, out.view)) return out.object;
  } else {
    c.at(60);
    gauss = call_method(gauss.get(), "reshape", dims[0], dims[1], dims[2]);
  }
  c.at(61);
  // Noise scales with the element: 100 with a draw of 0.5 becomes 150, and 0 stays 0.
  Ref noisy = add(image, mul(image, gauss.get()).get());
  c.at(62);
  noisy = noise::clip_positional(c, noisy.get());
  c.at(63);
  return noise::to_uint8(c, noisy.get());
}

// ---- the module's functions ------------------------------------------------------

PyObject* generate_noisy(Call& c) {
  PyObject* image = c[0];
  PyObject* noise_typ = c[1];
  // The array checks in the branches read NumPy's function table directly, so it has to be loaded
  // before them.
  np::ensure();
  c.at(25);
  // Kinds are tried in turn with Python equality, and release hands the new reference to the
  // caller.
  if (equals(noise_typ, intern("gauss"))) return noise::additive_grain(c, image, kGaussLines, gauss_sigma).release();
  c.at(36);
  if (equals(noise_typ, intern("s&p"))) return salt_and_pepper(c, image).release();
  c.at(51);
  if (equals(noise_typ, intern("poisson"))) return poisson(c, image).release();
  c.at(57);
  if (equals(noise_typ, intern("speckle"))) return speckle(c, image).release();
  return none().release();
}

PyObject* create_gaussian_mask(Call&) { return none().release(); }

// The self-test: the "gauss" kind on matplotlib's sample photograph, shown in
// a window until a key is pressed.
PyObject* self_test(Call& c) {
  PyObject* g = c.module().globals();
  noise::load_sample_picture(c, 71);
  c.at(75);
  // The name and the picture are stored as module globals because the calls below read them back
  // from there, so each must be set before its use.
  setitem(g, "noisy_type", obj("gauss").get());
  c.at(76);
  // Goes through the module's own generate_noisy global, so a replaced function would be the one
  // that runs.
  setitem(g, "noisy_image", call(c.global("generate_noisy"), c.global("image"), c.global("noisy_type")).get());
  c.at(77);
  call(getattr(c.global("cv2"), "imshow"), c.global("noisy_type"), c.global("noisy_image"));
  c.at(78);
  call(getattr(c.global("cv2"), "waitKey"), 0);
  return none().release();
}

const FunctionDef kGenerateNoisy{
    "generate_noisy", 5,
    "Add noise of one kind to an image.\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : ndarray\n"
    "        The image: (height, width, channels) for \"gauss\", \"s&p\" and\n"
    "        \"speckle\"; any shape for \"poisson\".\n"
    "    noise_typ : str\n"
    "        The kind of noise, one of:\n"
    "\n"
    "        'gauss'     Gaussian-distributed additive noise.\n"
    "        's&p'       Scattered elements set to the largest value of the\n"
    "                    image's type (salt) or to 0 (pepper).\n"
    "        'poisson'   Poisson-distributed noise generated from the data.\n"
    "        'speckle'   Multiplicative noise: image + n * image, where n is\n"
    "                    standard normal noise.\n"
    "\n"
    "    Returns the noisy image, or None for any other kind.\n"
    "    ",
    {{"image", {}, Declared::None, evaluate("np.ndarray")},
     {"noise_typ", {}, Declared::Str, annotate("str")}},
    {"row", "col", "ch", "mean", "var", "sigma", "gauss", "noisy", "s_vs_p", "amount", "out",
     "num_salt", "coords", "salt", "num_pepper", "vals"},
    generate_noisy};

const FunctionDef kCreateGaussianMask{"create_gaussian_mask", 66, nullptr, {}, {}, create_gaussian_mask};
}  // namespace

// The main block follows both definitions because self_test looks up generate_noisy by name; it
// also needs the cv2 import for its window.
TARV_MODULE(dusk_flare, "tarv.core.dusk_flare",
            "Synthetic sensor noise: Gaussian, salt-and-pepper, Poisson and speckle noise added to "
            "an image.",
            {{"int", 43}, {"tuple", 45}, {"len", 52}, {"float", 54}, {"str", 72}, {"print", 74}},
            {Import{"cv2", 1}, Import{"numpy", 2, "np"}, Def{kGenerateNoisy}, Def{kCreateGaussianMask},
             MainBlock{self_test, 70}})
