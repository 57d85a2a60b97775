/*
 * Builds a rectangular patch for an image and works out where and how it goes in. The label mask
 * comes first: its 0/1 pixels and its height and width set the patch size, the box around the
 * labels and the limits of each placement. The patch is cut from the image itself or taken from a
 * fitted picture, then jittered, with any transparency carried beside it. A clone through cv2
 * falls back to a masked copy when cv2 refuses. Random draws come in a fixed sequence, so
 * reordering, adding or skipping one changes the results a given seed produces.
 */
#include "ops/graft.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "kernels/pixels.hpp"

namespace tarv::graft {

using namespace host;

// Either key is enough. label_mask relies on this check: without "mask" it goes straight to the
// polygon raster and does not look for "keypoints" itself.
void require_labels(PyObject* data) {
  Ref keys = call_method(data, "keys");
  if (!contains(keys.get(), intern("mask")) && !contains(keys.get(), intern("keypoints")))
    raise(PyExc_Exception, "No type of label is found, it should either be keypoints, mask or both");
}

PyArrayObject* image_array(PyObject* image) { return np::require_array(image, "image"); }

// An image already in native order comes back as the same object with one more reference, not a
// copy, so writing into the result would then write into the caller's array. Only a byte-swapped
// image yields a new one.
Ref native_order(PyArrayObject* image) {
  PyArray_Descr* d = PyArray_DESCR(image);
  if (PyArray_ISNBO(d->byteorder)) return Ref::borrow(np::obj(image));
  // DescrNewByteorder hands over a new reference and PyArray_CastToType takes it, so there is
  // nothing to release here, even when the cast fails.
  PyArray_Descr* native = PyArray_DescrNewByteorder(d, NPY_NATIVE);
  if (!native) raise();
  return Ref::steal(PyArray_CastToType(image, native, 0));
}

// The way back from native_order: casts a result to the byte order and type of the caller's image.
// A native image, a result that is no array, or one that already shares the image's descriptor
// passes through untouched.
Ref caller_type(Ref result, PyArrayObject* image) {
  PyArray_Descr* d = PyArray_DESCR(image);
  if (PyArray_ISNBO(d->byteorder) || !np::is_array(result.get()) ||
      PyArray_DESCR(np::arr(result)) == d)
    return result;
  // PyArray_CastToType consumes a reference to the descriptor, but this one is only borrowed from
  // the image. Without the increment the image's descriptor would be released once too often.
  Py_INCREF(d);
  return Ref::steal(PyArray_CastToType(np::arr(result), d, 0));
}

// ---- label region mask ----------------------------------------------------------

namespace {

// How NumPy compares the elements of an array with a scalar: in the array's
// own type for float32 (the scalar is cast to it), in double precision when
// either side is floating point, exactly for integers.
struct Background {
  // Tells which of the two values below holds the scalar: d when set, i otherwise. The other one
  // keeps its default and must not be read.
  bool is_float = false;
  long long i = 0;
  double d = 0;
};

// The one element value of type T that equals the background, if any.
template <class T>
std::optional<T> background_as(const Background& bg) {
  if constexpr (std::is_same_v<T, float>) {
    // Rounding the scalar to float first is what lets 0.1 match: an element stored as 0.1f differs
    // from the double 0.1 but equals its float cast.
    return static_cast<float>(bg.is_float ? bg.d : static_cast<double>(bg.i));
  } else if constexpr (std::is_floating_point_v<T>) {
    return bg.is_float ? bg.d : static_cast<double>(bg.i);
  } else {
    using L = std::numeric_limits<T>;
    // A float can equal an integer element only if it is whole and within the type's range. For
    // uint8, 255.0 gives 255, while 2.5 fails the floor test and 256.0 the upper limit. NaN
    // differs from its own floor and so also gives no value.
    if (bg.is_float) {
      if (!(bg.d == std::floor(bg.d)) || bg.d < static_cast<double>(L::min()) ||
          bg.d > static_cast<double>(L::max()))
        return std::nullopt;
      return static_cast<T>(bg.d);
    }
    // The largest uint64 does not fit a long long: cast to one it becomes -1, and the range test
    // below would reject each non-negative background. A long long is never too large for uint64,
    // so only the sign is tested.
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
void binarise(const View& in, const Background& bg, const View& out) {
  const int64_t rows = in.rows(), cols = in.cols();
  const std::optional<T> b = background_as<T>(bg);
  if (!b) {
    kernels::fill(out, 1);  // no element value equals the background
    return;
  }
  // A NaN background in a floating-point array needs no special case: each element compares
  // unequal to it, so the whole output becomes 1, as in NumPy.
  const T e = *b;
  for (int64_t y = 0; y < rows; ++y) {
    // The output row is written as consecutive bytes without consulting its column stride, so
    // `out` must be a packed uint8 array such as the one label_mask allocates.
    uint8_t* o = reinterpret_cast<uint8_t*>(out.ptr(y));
    const char* row = in.ptr(y);
    const int64_t s1 = in.strides[1];
    // Elements are read through a T pointer only when they are adjacent and the row starts
    // aligned. Sliced, reversed or misaligned arrays take the slower load, which copies bytes and
    // has no alignment demand.
    if (s1 == static_cast<int64_t>(sizeof(T)) && reinterpret_cast<uintptr_t>(row) % alignof(T) == 0) {
      const T* v = reinterpret_cast<const T*>(row);
      for (int64_t x = 0; x < cols; ++x) o[x] = v[x] != e;
    } else {
      for (int64_t x = 0; x < cols; ++x) o[x] = load<T>(row + x * s1) != e;
    }
  }
}

// The scalar forms NumPy compares natively; others go through NumPy itself.
bool native_background(PyObject* bg, Background& out) {
  // Python's bool is a subclass of int, so True and False enter here as 1 and 0. An integer too
  // large for a long long sets `overflow` without raising, and the false returned then sends the
  // comparison to NumPy.
  if (PyLong_Check(bg)) {
    int overflow = 0;
    out.i = PyLong_AsLongLongAndOverflow(bg, &overflow);
    // -1 is both a legitimate background and the error return, so only a pending Python error
    // tells them apart.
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

// Returns false, with `out` not yet written, when the scalar or the element type has no native
// comparison (float16, for one); label_mask then fills it through NumPy. The array must be
// two-dimensional, since binarise reads its second stride.
bool binarise_native(PyArrayObject* a, PyObject* bg_mask, const View& out) {
  Background bg;
  if (!native_background(bg_mask, bg)) return false;
  const View in = np::view(a);
  if (in.rows() == 0 || in.cols() == 0) return true;  // nothing to compare, however long a side
  // Bool is handled before the numeric test because is_numeric excludes it and visit_numeric would
  // throw on it. Its bytes are compared as small integers.
  if (in.type == DType::Bool) {
    binarise<npy_bool>(in, bg, out);
    return true;
  }
  if (!is_numeric(in.type)) return false;
  visit_numeric(in.type, [&]<class T>() { binarise<T>(in, bg, out); });
  return true;
}

// A 0/1 label mask read into uint8 (non-zero is a label pixel).
void read_binary(PyArrayObject* a, const View& out) {
  // The cast to bool turns any non-zero value into 1, and the contiguous layout lets `in` advance
  // by exactly `cols` per row. `as_bool` has to outlive the loop because `in` points into its
  // memory. Both arrays must have the same shape.
  np::Array as_bool = np::contiguous(a, NPY_BOOL);
  const char* in = as_bool.view.data;
  const size_t cols = static_cast<size_t>(out.cols());
  if (cols == 0) return;  // however many rows
  for (int64_t y = 0; y < out.rows(); ++y, in += cols) std::memcpy(out.ptr(y), in, cols);
}

PyArrayObject* two_d(PyObject* o, const char* what) {
  PyArrayObject* a = np::require_array(o, what);
  if (PyArray_NDIM(a) != 2)
    raisef(PyExc_ValueError, "%s must have 2 dimensions, not %d", what, PyArray_NDIM(a));
  return a;
}

}  // namespace

// A class mask takes precedence; polygons are rasterised only in its absence. Either way the
// result is a new uint8 array with 1 on label pixels and 0 elsewhere, and H and W are read from
// that array, not from the image.
Labels label_mask(Call& c, PyObject* data, PyObject* bg_mask) {
  Labels out;
  if (contains(call_method(data, "keys").get(), intern("mask"))) {
    Ref classes = getitem(data, "mask");
    PyArrayObject* a;
    Ref copy;
    if (np::is_array(classes.get())) {
      a = two_d(classes.get(), "mask");
    } else {
      // `copy` is declared outside this branch because `a` points to the object it owns and is
      // used long after the branch ends.
      copy = call_method(classes.get(), "copy");
      a = two_d(copy.get(), "mask");
    }
    out.mask = np::empty({PyArray_DIM(a, 0), PyArray_DIM(a, 1)}, NPY_UBYTE);
    if (!binarise_native(a, bg_mask, out.mask.view)) {
      // mask = classes.copy(); mask[classes == bg] = 0; mask[classes != bg] = 1
      Ref m = Ref::steal(PyArray_NewCopy(a, NPY_KEEPORDER));
      // Both comparisons read `a`, never the copy being written. With background 5, a cell holding
      // 5 becomes 0 in `m`; testing `m` afterwards would find 0 != 5 and turn that cell into 1.
      Ref eq = Ref::steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(a), bg_mask, Py_EQ));
      Ref ne = Ref::steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(a), bg_mask, Py_NE));
      setitem(m.get(), eq.get(), obj(0).get());
      setitem(m.get(), ne.get(), obj(1).get());
      read_binary(np::arr(m), out.mask.view);
    }
  } else {
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "one_class_only", Py_True));
    Ref args = tuple({Ref::borrow(data)});
    Ref raster = Ref::steal(PyObject_Call(c.global("outline_raster").get(), args.get(), kwargs.get()));
    PyArrayObject* a = two_d(raster.get(), "the polygon mask");
    out.mask = np::empty({PyArray_DIM(a, 0), PyArray_DIM(a, 1)}, NPY_UBYTE);
    read_binary(a, out.mask.view);
  }
  out.H = out.mask.view.rows();
  out.W = out.mask.view.cols();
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
  // The flag -1 makes cv2 decode the file unchanged, keeping a fourth channel, which
  // resolve_source looks for. The default flag would drop the transparency.
  return cv2::call(c, "imdecode", bytes, -1);
}

}  // namespace

// Accepts a path, a path pattern with "*", an array, or a list of paths from which one is drawn.
// An array is used by reference, not copied. Only a pattern or a list consumes a random draw.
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
  // ThreeAxes demands three axes and a third of length 4, so a picture of shape (10, 4) has no
  // transparency. The other rule looks at the last axis alone, whatever the number of axes.
  if (rule == Alpha::ThreeAxes) {
    Py_ssize_t dims = PyObject_Length(shape.get());
    if (dims == -1) raise();
    has_alpha = dims == 3 && equals(getitem(shape, 2).get(), obj(4).get());
  } else {
    has_alpha = equals(getitem(shape, -1).get(), obj(4).get());
  }
  if (has_alpha) {
    // A slice built from three nulls is a plain ":". For a NumPy picture this is basic indexing,
    // so `alpha` is a view that shares the picture's memory.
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
  // The product is computed on Python objects and int() cuts it towards zero: a side of 333 with
  // ratio 0.1 gives 33.
  return to_int(mul(obj(side).get(), getitem(size_ratio, i).get()).get());
}

// random.choice([random.uniform(a, b), random.uniform(c, d)])
double between_two_ranges(Call& c, const Ref& a, const Ref& b, const Ref& cc, const Ref& d) {
  // Both ranges are drawn before one is chosen, so each call consumes two uniforms and a choice.
  // Drawing only the chosen range would shift each later random number.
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

// The scale is drawn before the shift. The gaps between the ranges keep the jitter away from the
// identity: the scale differs from 1 by at least 0.02 and the shift from 0 by at least 5.
Jitter draw_jitter(Call& c) {
  Jitter j;
  j.scale = between_two_ranges(c, obj(0.8), obj(0.98), obj(1.02), obj(1.2));
  j.shift = between_two_ranges(c, obj(-10), obj(-5), obj(5), obj(10));
  return j;
}

// The element type of the patch: the image's. Types whose cast from the
// clipped 0..255 range wraps or that have no arithmetic here are refused.
int patch_type(PyArrayObject* image) {
  // int8 ends at 127, so a clipped value of 200 would wrap to -56. Bool and float16 are refused
  // through is_numeric.
  const DType t = np::dtype(image);
  if (!is_numeric(t) || t == DType::Int8)
    raisef(PyExc_TypeError, "image has an unsupported element type (%.100s)",
           PyArray_DESCR(image)->typeobj->tp_name);
  return PyArray_TYPE(image);
}

// The jittered copy of `source` (rows, cols[, channels]) with `channels`
// channels of the image's element type; 2-D when `three_d` is false.
np::Array cut_and_jitter(const View& source, int64_t channels, bool three_d, int type, const Jitter& j) {
  np::Array out = three_d ? np::empty({source.rows(), source.cols(), channels}, type)
                          : np::empty({source.rows(), source.cols()}, type);
  kernels::jitter(source, out.view, j.scale, j.shift);
  return out;
}

}  // namespace

Patch make_patch(Call& c, PyObject* image, const Labels& labels, PyObject* size_ratio,
                 PyObject* image_source) {
  Patch p;
  PyArrayObject* img = image_array(image);
  const int type = patch_type(img);
  if (image_source == Py_None) {
    const long long H = labels.H, W = labels.W;
    // The size comes from the label mask's sides, height before width, whereas the position below
    // is drawn column first. That sequence is part of the reproducible result.
    p.h = as_long(draw::randint(c, bound(H, size_ratio, 0), bound(H, size_ratio, 1)).get());
    p.w = as_long(draw::randint(c, bound(W, size_ratio, 0), bound(W, size_ratio, 1)).get());
    const long long w_copy = randint(c, 0, W - p.w);
    const long long h_copy = randint(c, 0, H - p.h);
    Jitter j = draw_jitter(c);
    // img[h_copy:h_copy + h, w_copy:w_copy + w], clipped at the image's border
    const View whole = np::view(img);
    if (whole.ndim != 2 && whole.ndim != 3)
      raisef(PyExc_ValueError, "image must have 2 or 3 dimensions, not %d", whole.ndim);
    auto clip = [](long long v, long long size) { return std::clamp(v, 0LL, size); };
    // Follows Python slicing when the image is smaller than the label mask. With 80 image rows and
    // h = 20, h_copy = 75 gives rows 75 to 80, five of them, and h_copy = 80 gives an empty box;
    // the max keeps the end from falling before the start. p.h and p.w keep the drawn size even if
    // fewer pixels were cut.
    const long long r0 = clip(h_copy, whole.rows()), r1 = std::max(r0, clip(h_copy + p.h, whole.rows()));
    const long long c0 = clip(w_copy, whole.cols()), c1 = std::max(c0, clip(w_copy + p.w, whole.cols()));
    p.three_d = whole.ndim == 3;
    p.pixels = cut_and_jitter(whole.box(r0, r1, c0, c1), whole.channels(), p.three_d, type, j);
    p.alpha = none();
    return p;
  }
  // Resolving the source may draw a random path, so it has to stay ahead of the jitter's draws.
  Source s = resolve_source(c, image_source, kWrongSourceType);
  Ref fitted = call(c.global("span_fit"), Ref::borrow(image), s.picture, Ref::borrow(size_ratio));
  // `parts` holds the fitted picture and its height and width. It keeps the texture alive while
  // the view `t` reads its memory.
  Ref parts[3];
  unpack(fitted.get(), parts, 3);
  p.h = as_long(parts[1].get());
  p.w = as_long(parts[2].get());
  // texture = np.array(texture)[:, :, :3]
  PyArrayObject* texture = np::require_array(parts[0].get(), "the fitted picture");
  if (PyArray_NDIM(texture) != 3)
    raisef(PyExc_IndexError, "too many indices for array: array is %d-dimensional, but 3 were indexed",
           PyArray_NDIM(texture));
  const View t = np::view(texture);
  // The picture may also be bool or float16, unlike the image, because these types are only read
  // here; the patch is created in the image's own type.
  if (!is_numeric(t.type) && t.type != DType::Bool && t.type != DType::Float16)
    raisef(PyExc_TypeError, "the picture has an unsupported element type (%.100s)",
           PyArray_DESCR(texture)->typeobj->tp_name);
  Jitter j = draw_jitter(c);
  // Drops a fourth channel from the pixels. The transparency travels apart in p.alpha, still at
  // the size of the source picture, so it needs resize_alpha before it can match h and w.
  p.pixels = cut_and_jitter(t, std::min<int64_t>(t.channels(), 3), true, type, j);
  p.alpha = s.alpha;
  return p;
}

// ---- placements ------------------------------------------------------------------------

LabelBox label_box(const Labels& labels) {
  // Each axis is decided separately: one without two_or_more falls back to the full side, 0 to H
  // or 0 to W, so a mask without labels still gives the placements a usable range.
  const auto [rows, cols] = kernels::label_extents(labels.mask.view);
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

// Half the time the patch is set against the left or right side of the label box, otherwise
// against its top or bottom, sliding freely along the other axis. All ranges run forwards only if
// h <= H and w <= W, so callers must ensure that first.
Corner across_edge(Call& c, const Labels& labels, long long h, long long w) {
  const LabelBox b = label_box(labels);
  const long long H = labels.H, W = labels.W;
  Corner k;
  if (below_half(c)) {
    // With W = 100, c0 = 40, cL = 70 and w = 20, `left` falls in 20..40 and `right` in 50..70, so
    // the patch overlaps or touches that side. The limits 0 and W - w keep it inside the image.
    // Both are drawn though one is discarded, which keeps the number of draws constant.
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

// The column is drawn before the row. As in across_edge, the patch must be no larger than the
// label mask, or the upper limits turn negative.
Corner anywhere(Call& c, const Labels& labels, long long h, long long w) {
  Corner k;
  k.w_cover = randint(c, 0, labels.W - w);
  k.h_cover = randint(c, 0, labels.H - h);
  return k;
}

// ---- fitting ------------------------------------------------------------------------------

np::Array resize_alpha(Call& c, const Ref& alpha, long long h, long long w) {
  // Width goes before height, the order of cv2's sizes and the reverse of a NumPy shape.
  return np::wrap(cv2::resize(c, alpha.get(), obj(w), obj(h)), "the resized transparency");
}

// Each call with FIT_RANDOM draws again, so resolve once and pass the result on; a second call
// could settle on a different method. Other values pass through without a draw.
Ref resolve_fit_method(Call& c, PyObject* fit_method) {
  if (equals(fit_method, c.global("FIT_RANDOM").get())) return draw::randint(c, 1, 4);
  return Ref::borrow(fit_method);
}

// Returns -1 for a method that is none of the three clones. cv2's own flags are positive, so the
// two cannot be confused.
int clone_flag(Call& c, PyObject* fit_method) {
  const char* modes[][2] = {{"FIT_NORMAL", "NORMAL_CLONE"},
                            {"FIT_MIX", "MIXED_CLONE"},
                            {"FIT_MONO", "MONOCHROME_TRANSFER"}};
  for (auto& [constant, flag] : modes)
    if (equals(fit_method, c.global(constant).get()))
      return static_cast<int>(as_long(getattr(c.global("cv2"), flag).get()));
  return -1;
}

namespace {

// Tests only the layout, three axes with three uint8 channels; the order of the colours cannot be
// checked.
bool is_8bit_bgr(PyObject* o) {
  if (!np::is_array(o)) return false;
  PyArrayObject* a = np::arr(o);
  return PyArray_NDIM(a) == 3 && PyArray_DIM(a, 2) == 3 && np::dtype(a) == DType::UInt8;
}

// Whether a refused clone can be replaced by copying the patch where the
// mask is set: an 8-bit mask (one or three channels) of the patch's size,
// in a box inside the image.
bool copy_instead(PyObject* patch, PyArrayObject* image, PyObject* mask, const Box& box) {
  // The patch is treated as an array without a test, because seamless_clone has already passed it
  // through is_8bit_bgr. Patch, mask and box must agree exactly in size, since the copy pairs
  // their pixels one to one.
  if (!np::is_array(mask)) return false;
  PyArrayObject* m = np::arr(mask);
  PyArrayObject* p = np::arr(patch);
  const int nd = PyArray_NDIM(m);
  const bool channels_ok = nd == 2 || (nd == 3 && (PyArray_DIM(m, 2) == 1 || PyArray_DIM(m, 2) == 3));
  return channels_ok && np::dtype(m) == DType::UInt8 && PyArray_DIM(m, 0) == PyArray_DIM(p, 0) &&
         PyArray_DIM(m, 1) == PyArray_DIM(p, 1) && PyArray_DIM(p, 0) == box.h && PyArray_DIM(p, 1) == box.w &&
         box.top >= 0 && box.left >= 0 && box.top + box.h <= PyArray_DIM(image, 0) &&
         box.left + box.w <= PyArray_DIM(image, 1);
}

}  // namespace

// cv2 places the patch by the point (x, y), while the fallback copy uses `box`, so the caller must
// make both describe the same place. The image is not written: the fallback paints a copy.
Ref seamless_clone(Call& c, PyObject* patch, PyArrayObject* image, PyObject* mask, long long x,
                   long long y, int flag, const Box& box) {
  // What the clone really accepts (other inputs can break the clone itself).
  if (!is_8bit_bgr(patch) || !is_8bit_bgr(np::obj(image)))
    raise(cv2::attr(c, "error").get(), "seamless cloning needs an 8-bit three-channel patch and image");
  // cv2 may write into the mask it is given (clearing its border) before it
  // fails: keep the mask as it was for the copy below.
  Ref kept = np::is_array(mask) ? np::copy(np::arr(mask)).object : Ref::borrow(mask);
  try {
    return cv2::call(c, "seamlessClone", patch, np::obj(image), mask, tuple({obj(x), obj(y)}), flag);
  } catch (const PyError&) {
    // Only cv2's own error leads to the fallback; any other exception goes on to the caller. The
    // pending error must be cleared before further Python calls are made.
    if (!cv2::error_pending(c) || !copy_instead(patch, image, mask, box)) throw;
    PyErr_Clear();
  }
  // cv2 cannot clone a region of this shape: copy the patch where the mask
  // is set, a three-channel mask taken to grey as the clone itself takes it.
  np::Array out = np::copy(image);
  // Returning here also keeps an empty mask away from cvtColor, which rejects empty input.
  if (box.h == 0 || box.w == 0) return std::move(out.object);  // an empty patch changes nothing
  PyArrayObject* m = np::arr(kept);
  Ref gray = PyArray_NDIM(m) == 3 && PyArray_DIM(m, 2) == 3
                 ? cv2::call(c, "cvtColor", kept, cv2::attr(c, "COLOR_BGR2GRAY"))
                 : kept;
  // A mask with a third axis of length 1 needs no conversion: ptr(r, col) leaves that axis at
  // index 0. `gray` must outlive this view.
  const View g = np::view(np::arr(gray));
  np::Array keep = np::empty({box.h, box.w}, NPY_UBYTE);
  // `keep` is the inverse of the mask, 1 where the image's pixel stays. The test is on the grey
  // value, so a faint colour can count as unset: (1, 0, 0) in BGR weighs 0.114 and rounds to 0.
  for (int64_t r = 0; r < box.h; ++r)
    for (int64_t col = 0; col < box.w; ++col) *keep.view.ptr(r, col) = *g.ptr(r, col) == 0;
  kernels::paste_where(out.view.box(box.top, box.top + box.h, box.left, box.left + box.w),
                       np::view(np::arr(patch)), keep.view);
  return std::move(out.object);
}

void require_inside(long long top, long long left, long long h, long long w, long long H, long long W,
                    const char* what) {
  // Touching the border is allowed: with W = 100 and w = 20, left = 80 passes and left = 81
  // raises.
  if (left < 0 || top < 0 || left + w > W || top + h > H)
    raisef(PyExc_ValueError, "the %s (%lld x %lld) does not fit inside the image (%lld x %lld)", what, h,
           w, H, W);
}

void broadcast_error(std::initializer_list<npy_intp> a, std::initializer_list<npy_intp> b) {
  // The space at the end of the text belongs to NumPy's own message, so trimming it would make the
  // two differ.
  raisef(PyExc_ValueError, "operands could not be broadcast together with shapes %s %s ",
         np::shape_text(a).c_str(), np::shape_text(b).c_str());
}

}  // namespace tarv::graft
