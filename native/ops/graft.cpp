#include "ops/graft.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "kernels/pixels.hpp"

namespace tarv::graft {

using namespace host;

void require_labels(PyObject* data) {
  Ref keys = call_method(data, "keys");
  if (!contains(keys.get(), intern("mask")) && !contains(keys.get(), intern("keypoints")))
    raise(PyExc_Exception, "No type of label is found, it should either be keypoints, mask or both");
}

PyArrayObject* image_array(PyObject* image) { return np::require_array(image, "image"); }

// ---- label region mask ----------------------------------------------------------

namespace {

// How NumPy compares the elements of an array with a scalar: in the array's
// own type for float32 (the scalar is cast to it), in double precision when
// either side is floating point, exactly for integers.
struct Background {
  bool is_float = false;
  long long i = 0;
  double d = 0;
};

// The one element value of type T that equals the background, if any.
template <class T>
std::optional<T> background_as(const Background& bg) {
  if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(bg.is_float ? bg.d : static_cast<double>(bg.i));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bg.is_float ? bg.d : static_cast<double>(bg.i);
  } else {
    using L = std::numeric_limits<T>;
    if (bg.is_float) {
      if (!(bg.d == std::floor(bg.d)) || bg.d < static_cast<double>(L::min()) ||
          bg.d > static_cast<double>(L::max()))
        return std::nullopt;
      return static_cast<T>(bg.d);
    }
    if constexpr (std::is_same_v<T, uint64_t>) {
      if (bg.i < 0) return std::nullopt;
    } else {
      if (bg.i < static_cast<long long>(L::min()) || bg.i > static_cast<long long>(L::max()))
        return std::nullopt;
    }
    return static_cast<T>(bg.i);
  }
}

// out = (a != bg) as 0/1.
template <class T>
void binarise(PyArrayObject* a, const Background& bg, cv::Mat& out) {
  const npy_intp rows = PyArray_DIM(a, 0), cols = PyArray_DIM(a, 1);
  const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
  const char* base = static_cast<const char*>(PyArray_DATA(a));
  const std::optional<T> b = background_as<T>(bg);
  if (!b) {
    out.setTo(1);  // no element value equals the background
    return;
  }
  const T e = *b;
  for (npy_intp y = 0; y < rows; ++y) {
    uchar* o = out.ptr(static_cast<int>(y));
    const char* row = base + y * s0;
    if (s1 == static_cast<npy_intp>(sizeof(T)) && reinterpret_cast<uintptr_t>(row) % alignof(T) == 0) {
      const T* v = reinterpret_cast<const T*>(row);
      for (npy_intp x = 0; x < cols; ++x) o[x] = v[x] != e;
    } else {
      for (npy_intp x = 0; x < cols; ++x) {
        T v;
        std::memcpy(&v, row + x * s1, sizeof(T));
        o[x] = v != e;
      }
    }
  }
}

// The scalar forms NumPy compares natively; others go through NumPy itself.
bool native_background(PyObject* bg, Background& out) {
  if (PyLong_Check(bg)) {
    int overflow = 0;
    out.i = PyLong_AsLongLongAndOverflow(bg, &overflow);
    if (out.i == -1 && PyErr_Occurred()) raise();
    out.is_float = false;
    return overflow == 0;
  }
  if (PyFloat_Check(bg)) {
    out.d = PyFloat_AsDouble(bg);
    out.is_float = true;
    return true;
  }
  return false;
}

bool binarise_native(PyArrayObject* a, PyObject* bg_mask, cv::Mat& out) {
  Background bg;
  if (!native_background(bg_mask, bg)) return false;
  switch (PyArray_TYPE(a)) {
    case NPY_BOOL: binarise<npy_bool>(a, bg, out); return true;
    case NPY_BYTE: binarise<int8_t>(a, bg, out); return true;
    case NPY_UBYTE: binarise<uint8_t>(a, bg, out); return true;
    case NPY_SHORT: binarise<int16_t>(a, bg, out); return true;
    case NPY_USHORT: binarise<uint16_t>(a, bg, out); return true;
    case NPY_INT: binarise<int32_t>(a, bg, out); return true;
    case NPY_UINT: binarise<uint32_t>(a, bg, out); return true;
    case NPY_LONG: case NPY_LONGLONG: binarise<int64_t>(a, bg, out); return true;
    case NPY_ULONG: case NPY_ULONGLONG: binarise<uint64_t>(a, bg, out); return true;
    case NPY_FLOAT: binarise<float>(a, bg, out); return true;
    case NPY_DOUBLE: binarise<double>(a, bg, out); return true;
    default: return false;
  }
}

// A 0/1 label mask read into uint8 (non-zero is a label pixel).
void read_binary(PyArrayObject* a, cv::Mat& out) {
  Ref as_bool = Ref::steal(PyArray_FromArray(a, PyArray_DescrFromType(NPY_BOOL), NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST));
  const npy_bool* in = static_cast<const npy_bool*>(PyArray_DATA(np::arr(as_bool)));
  for (int y = 0; y < out.rows; ++y, in += out.cols) std::memcpy(out.ptr(y), in, static_cast<size_t>(out.cols));
}

PyArrayObject* two_d(PyObject* o, const char* what) {
  PyArrayObject* a = np::require_array(o, what);
  if (PyArray_NDIM(a) != 2)
    raisef(PyExc_ValueError, "%s must have 2 dimensions, not %d", what, PyArray_NDIM(a));
  if (PyArray_DIM(a, 0) > INT_MAX || PyArray_DIM(a, 1) > INT_MAX)
    raisef(PyExc_ValueError, "%s is too large", what);
  return a;
}

}  // namespace

Labels label_mask(Call& c, PyObject* data, PyObject* bg_mask) {
  Labels out;
  if (contains(call_method(data, "keys").get(), intern("mask"))) {
    Ref classes = getitem(data, "mask");
    PyArrayObject* a;
    Ref copy;
    if (np::is_array(classes.get())) {
      a = two_d(classes.get(), "mask");
    } else {
      copy = call_method(classes.get(), "copy");
      a = two_d(copy.get(), "mask");
    }
    out.mask.create(static_cast<int>(PyArray_DIM(a, 0)), static_cast<int>(PyArray_DIM(a, 1)), CV_8UC1);
    if (!binarise_native(a, bg_mask, out.mask)) {
      // mask = classes.copy(); mask[classes == bg] = 0; mask[classes != bg] = 1
      Ref m = Ref::steal(PyArray_NewCopy(a, NPY_KEEPORDER));
      Ref eq = Ref::steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(a), bg_mask, Py_EQ));
      Ref ne = Ref::steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(a), bg_mask, Py_NE));
      setitem(m.get(), eq.get(), obj(0).get());
      setitem(m.get(), ne.get(), obj(1).get());
      read_binary(np::arr(m), out.mask);
    }
  } else {
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "one_class_only", Py_True));
    Ref args = tuple({Ref::borrow(data)});
    Ref raster = Ref::steal(PyObject_Call(c.global("outline_raster").get(), args.get(), kwargs.get()));
    PyArrayObject* a = two_d(raster.get(), "the polygon mask");
    out.mask.create(static_cast<int>(PyArray_DIM(a, 0)), static_cast<int>(PyArray_DIM(a, 1)), CV_8UC1);
    read_binary(a, out.mask);
  }
  out.H = out.mask.rows;
  out.W = out.mask.cols;
  return out;
}

// ---- image sources ---------------------------------------------------------------

namespace {

// cv2.imdecode(np.fromfile(path, dtype=np.uint8), -1)
Ref decode(Call& c, PyObject* path) {
  Ref np_ = c.global("np");
  Ref kwargs = Ref::steal(PyDict_New());
  check(PyDict_SetItemString(kwargs.get(), "dtype", getattr(np_, "uint8").get()));
  Ref args = tuple({Ref::borrow(path)});
  Ref bytes = Ref::steal(PyObject_Call(getattr(np_, "fromfile").get(), args.get(), kwargs.get()));
  cv::Mat buffer = cv2::array_arg(bytes.get(), "buf", "imdecode");
  cv::Mat picture = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
  if (picture.empty()) return none();
  return np::from_mat(picture, false);
}

}  // namespace

Source resolve_source(Call& c, PyObject* image_source, const char* wrong_type_message, Alpha rule) {
  Source s;
  if (isinstance(image_source, c.builtin("str"))) {
    Ref path = Ref::borrow(image_source);
    if (contains(image_source, intern("*"))) {
      Ref matches = call_method(c.global("glob").get(), "glob", path);
      if (PyObject_Length(matches.get()) == 0) {
        if (PyErr_Occurred()) raise();
        raise(PyExc_Exception, "No image found, check dictionary.");
      }
      path = draw::choice(c, matches);
    }
    s.picture = decode(c, path.get());
  } else if (isinstance(image_source, getattr(c.global("np"), "ndarray").get())) {
    s.picture = Ref::borrow(image_source);
  } else if (isinstance(image_source, c.builtin("list"))) {
    Ref path = draw::choice(c, Ref::borrow(image_source));
    s.picture = decode(c, path.get());
  } else {
    raise(PyExc_Exception, wrong_type_message);
  }
  // paste_mask = image_source[:, :, -1] for a four-channel picture
  Ref shape = getattr(s.picture, "shape");
  bool has_alpha;
  if (rule == Alpha::ThreeAxes) {
    Py_ssize_t dims = PyObject_Length(shape.get());
    if (dims == -1) raise();
    has_alpha = dims == 3 && equals(getitem(shape, 2).get(), obj(4).get());
  } else {
    has_alpha = equals(getitem(shape, -1).get(), obj(4).get());
  }
  if (has_alpha) {
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    s.alpha = getitem(s.picture, tuple({all, all, obj(-1)}));
  } else {
    s.alpha = none();
  }
  return s;
}

// ---- the patch ----------------------------------------------------------------------

long long randint(Call& c, long long lo, long long hi) {
  return as_long(draw::randint(c, lo, hi).get());
}

namespace {

// int(side * ratio[i])
Ref bound(long long side, PyObject* size_ratio, long long i) {
  return to_int(mul(obj(side).get(), getitem(size_ratio, i).get()).get());
}

// random.choice([random.uniform(a, b), random.uniform(c, d)])
double between_two_ranges(Call& c, const Ref& a, const Ref& b, const Ref& cc, const Ref& d) {
  Ref low = draw::uniform(c, a, b);
  Ref high = draw::uniform(c, cc, d);
  Ref chosen = draw::choice2(c, low, high);
  double v = PyFloat_AsDouble(chosen.get());
  if (v == -1.0 && PyErr_Occurred()) raise();
  return v;
}

struct Jitter {
  double scale, shift;
};

Jitter draw_jitter(Call& c) {
  Jitter j;
  j.scale = between_two_ranges(c, obj(0.8), obj(0.98), obj(1.02), obj(1.2));
  j.shift = between_two_ranges(c, obj(-10), obj(-5), obj(5), obj(10));
  return j;
}

int image_depth(PyArrayObject* image) {
  int depth = np::cv_depth(PyArray_TYPE(image));
  if (depth < 0 || depth == CV_8S)
    raisef(PyExc_TypeError, "image has an unsupported element type (%.100s)",
           PyArray_DESCR(image)->typeobj->tp_name);
  return depth;
}

cv::Mat cut_and_jitter(const cv::Mat& source, int channels, int depth, const Jitter& j) {
  cv::Mat out(source.rows, source.cols, CV_MAKETYPE(depth, channels));
  kernels::jitter(source, out, j.scale, j.shift);
  return out;
}

}  // namespace

Patch make_patch(Call& c, PyObject* image, const Labels& labels, PyObject* size_ratio,
                 PyObject* image_source) {
  Patch p;
  PyArrayObject* img = image_array(image);
  const int depth = image_depth(img);
  if (image_source == Py_None) {
    const long long H = labels.H, W = labels.W;
    p.h = as_long(draw::randint(c, bound(H, size_ratio, 0), bound(H, size_ratio, 1)).get());
    p.w = as_long(draw::randint(c, bound(W, size_ratio, 0), bound(W, size_ratio, 1)).get());
    const long long w_copy = randint(c, 0, W - p.w);
    const long long h_copy = randint(c, 0, H - p.h);
    Jitter j = draw_jitter(c);
    // img[h_copy:h_copy + h, w_copy:w_copy + w], clipped at the image's border
    cv::Mat whole = np::as_mat(img, "image");
    auto span = [](long long start, long long length, int size) {
      long long a = std::min<long long>(start, size), b = std::min<long long>(start + length, size);
      return cv::Range(static_cast<int>(a), static_cast<int>(std::max(a, b)));
    };
    cv::Mat cut = whole(span(h_copy, p.h, whole.rows), span(w_copy, p.w, whole.cols));
    p.pixels = cut_and_jitter(cut, whole.channels(), depth, j);
    p.three_d = PyArray_NDIM(img) == 3;
    p.alpha = none();
    return p;
  }
  Source s = resolve_source(c, image_source, kWrongSourceType);
  Ref fitted = call(c.global("span_fit"), Ref::borrow(image), s.picture, Ref::borrow(size_ratio));
  Ref parts[3];
  unpack(fitted.get(), parts, 3);
  p.h = as_long(parts[1].get());
  p.w = as_long(parts[2].get());
  // texture = np.array(texture)[:, :, :3]
  PyArrayObject* texture = np::require_array(parts[0].get(), "the fitted picture");
  if (PyArray_NDIM(texture) != 3)
    raisef(PyExc_IndexError, "too many indices for array: array is %d-dimensional, but 3 were indexed",
           PyArray_NDIM(texture));
  cv::Mat t = np::as_mat(texture, "the fitted picture");
  Jitter j = draw_jitter(c);
  p.pixels = cut_and_jitter(t, std::min(t.channels(), 3), depth, j);
  p.alpha = s.alpha;
  return p;
}

// ---- placements ------------------------------------------------------------------------

LabelBox label_box(const Labels& labels) {
  const auto [rows, cols] = kernels::label_extents(labels.mask);
  LabelBox b;
  b.r0 = rows.two_or_more ? rows.first : 0;
  b.rL = rows.two_or_more ? rows.last : labels.H;
  b.c0 = cols.two_or_more ? cols.first : 0;
  b.cL = cols.two_or_more ? cols.last : labels.W;
  return b;
}

namespace {
bool below_half(Call& c) {
  double r = PyFloat_AsDouble(draw::random(c).get());
  if (r == -1.0 && PyErr_Occurred()) raise();
  return r < 0.5;
}
long long pick(Call& c, long long a, long long b) {
  return as_long(draw::choice2(c, obj(a), obj(b)).get());
}
}  // namespace

Corner across_edge(Call& c, const Labels& labels, long long h, long long w) {
  const LabelBox b = label_box(labels);
  const long long H = labels.H, W = labels.W;
  Corner k;
  if (below_half(c)) {
    long long left = randint(c, std::max(0LL, b.c0 - w), std::min(W - w, b.c0));
    long long right = randint(c, std::max(0LL, b.cL - w), std::min(W - w, b.cL));
    k.w_cover = pick(c, left, right);
    k.h_cover = randint(c, std::max(0LL, b.r0 - h), std::min(H - h, b.rL));
  } else {
    k.w_cover = randint(c, std::max(0LL, b.c0 - w), std::min(W - w, b.cL));
    long long top = randint(c, std::max(0LL, b.r0 - h), std::min(H - h, b.r0));
    long long bottom = randint(c, std::max(0LL, b.rL - h), std::min(H - h, b.rL));
    k.h_cover = pick(c, top, bottom);
  }
  return k;
}

Corner anywhere(Call& c, const Labels& labels, long long h, long long w) {
  Corner k;
  k.w_cover = randint(c, 0, labels.W - w);
  k.h_cover = randint(c, 0, labels.H - h);
  return k;
}

// ---- fitting ------------------------------------------------------------------------------

cv::Mat resize_alpha(const Ref& alpha, long long h, long long w) {
  return cv2::resize(alpha.get(), obj(w).get(), obj(h).get());
}

Ref resolve_fit_method(Call& c, PyObject* fit_method) {
  if (equals(fit_method, c.global("FIT_RANDOM").get())) return draw::randint(c, 1, 4);
  return Ref::borrow(fit_method);
}

int clone_flag(Call& c, PyObject* fit_method) {
  const char* modes[][2] = {{"FIT_NORMAL", "NORMAL_CLONE"},
                            {"FIT_MIX", "MIXED_CLONE"},
                            {"FIT_MONO", "MONOCHROME_TRANSFER"}};
  for (auto& [constant, flag] : modes)
    if (equals(fit_method, c.global(constant).get()))
      return static_cast<int>(as_long(getattr(c.global("cv2"), flag).get()));
  return -1;
}

Ref seamless_clone(const cv::Mat& patch, const cv::Mat& image, const cv::Mat& mask, cv::Point center,
                   int flag, cv::Rect box) {
  // What the clone really accepts (other inputs can abort the process).
  if (patch.type() != CV_8UC3 || image.type() != CV_8UC3)
    throw cv::Exception(cv::Error::StsBadArg,
                        "seamless cloning needs an 8-bit three-channel patch and image",
                        "seamlessClone", __FILE__, __LINE__);
  np::Out result = np::empty(image.rows, image.cols, 3, NPY_UBYTE);
  cv::Mat& out = result.mat;
  const bool shape_only = mask.depth() == CV_8U && (mask.channels() == 1 || mask.channels() == 3) &&
                          mask.size() == patch.size();
  try {
    if (patch.empty()) throw std::length_error("empty patch");
    cv::seamlessClone(patch, image, mask, center, out, flag);
  } catch (const std::exception&) {
    if (!shape_only) throw;
    // OpenCV cannot clone regions of some shapes (thin strips, boxes of a
    // few rows or columns): copy the patch where the mask is set instead.
    image.copyTo(out);
    if (patch.empty()) return std::move(result.array);  // an empty patch leaves the image as it was
    cv::Mat region = out(box);
    // The clone region is where the mask is set, a three-channel mask taken
    // to grey as the clone itself takes it.
    cv::Mat gray;
    if (mask.channels() == 1)
      gray = mask;
    else
      cv::cvtColor(mask, gray, cv::COLOR_BGR2GRAY);
    cv::Mat keep = gray == 0;
    kernels::paste_where(region, patch, keep);
  }
  return std::move(result.array);
}

void require_inside(long long top, long long left, long long h, long long w, long long H, long long W,
                    const char* what) {
  if (left < 0 || top < 0 || left + w > W || top + h > H)
    raisef(PyExc_ValueError, "the %s (%lld x %lld) does not fit inside the image (%lld x %lld)", what, h,
           w, H, W);
}

void broadcast_error(std::initializer_list<npy_intp> a, std::initializer_list<npy_intp> b) {
  raisef(PyExc_ValueError, "operands could not be broadcast together with shapes %s %s ",
         np::shape_text(a).c_str(), np::shape_text(b).c_str());
}

}  // namespace tarv::graft
