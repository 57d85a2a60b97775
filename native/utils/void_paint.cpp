// Painting the region of an image that a mask marks: with the region's mean,
// with uniform random integers from NumPy's global generator, or with a
// fixed value.
//
// Plain arrays of the usual layouts are painted natively; anything else (array
// subclasses, masks that do not fit the image, read-only images, memory
// shared between image and mask, unusual element types) runs the same steps
// through NumPy, so its results and errors are NumPy's.
#include <optional>

#include "bridge/draw.hpp"
#include "bridge/numpy.hpp"
#include "kernels/paint.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
using tarv::View;
using kernels::Layout;

const char* const kWrongFillType = "Wrong fill_type! It should be 'mean', 'random' or an int pixel number";

// An image and a region mask that the native kernels take as they are.
struct Region {
  PyArrayObject* image = nullptr;
  View image_view, mask_view;
  Layout layout = Layout::None;
};

std::optional<View> plain_view(PyObject* o) {
  np::ensure();
  if (!PyArray_CheckExact(o) || PyArray_NDIM(np::arr(o)) > tarv::kMaxDims) return std::nullopt;
  return np::view(np::arr(o));
}

std::optional<Region> native_region(PyObject* image, PyObject* mask) {
  std::optional<View> iv = plain_view(image), mv = plain_view(mask);
  if (!iv || !mv || !kernels::paintable_image(iv->type) || !kernels::readable_mask(mv->type)) return std::nullopt;
  if (!PyArray_ISWRITEABLE(np::arr(image))) return std::nullopt;  // NumPy reports it
  const Layout layout = kernels::region_layout(*iv, *mv);
  if (layout == Layout::None || kernels::may_share_memory(*iv, *mv)) return std::nullopt;
  return Region{np::arr(image), *iv, *mv, layout};
}

// ---- value fill: the range of integer element types -------------------------------

// NumPy 2 refuses to store a host integer that its element type cannot hold
// (older NumPy wraps it around with a warning): refused here whatever NumPy
// runs, with NumPy 2's messages. Returns the value as the kernels take it:
// the integer itself, or a uint64's bit pattern.
std::optional<int64_t> in_range(PyArrayObject* a, PyObject* value) {
  const char kind = PyArray_DESCR(a)->kind;
  const int bits = static_cast<int>(PyArray_ITEMSIZE(a)) * 8;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) raise();
  if (kind != 'i' && kind != 'u') {
    if (overflow) return std::nullopt;  // a wide integer for a floating-point image
    return v;
  }
  if (overflow) {
    if (kind == 'u' && bits == 64 && overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(value);
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return static_cast<int64_t>(u);
      PyErr_Clear();
    }
    raise(PyExc_OverflowError, "Python int too large to convert to C long");
  }
  bool fits;
  if (kind == 'u') fits = v >= 0 && (bits == 64 || v < (1LL << bits));
  else fits = bits == 64 || (v >= -(1LL << (bits - 1)) && v < (1LL << (bits - 1)));
  if (!fits) raisef(PyExc_OverflowError, "Python integer %S out of bounds for %sint%d", value, kind == 'u' ? "u" : "", bits);
  return v;
}

// ---- the three fills ---------------------------------------------------------------

Ref mask_equals(PyObject* mask, long value) {
  return Ref::steal(PyObject_RichCompare(mask, obj(value).get(), Py_EQ));
}
Ref mask_differs(PyObject* mask, long value) {
  return Ref::steal(PyObject_RichCompare(mask, obj(value).get(), Py_NE));
}

// image[mask == 1] = np.mean(image[mask == 1])
void mean_fill(Call& c, PyObject* image, PyObject* mask) {
  c.at(20);
  if (std::optional<Region> r = native_region(image, mask)) {
    switch (kernels::paint_mean(r->image_view, r->mask_view, r->layout)) {
      case kernels::Mean::Painted:
        return;
      case kernels::Mean::Empty: {
        // The mean of no values: NumPy's warnings, and no pixel changes.
        npy_intp none = 0;
        PyArray_Descr* d = PyArray_DESCR(r->image);
        Py_INCREF(d);
        Ref nothing = Ref::steal(PyArray_NewFromDescr(&PyArray_Type, d, 1, &none, nullptr, nullptr, 0, nullptr));
        call(getattr(c.global("np"), "mean"), nothing);
        return;
      }
      case kernels::Mean::Inexact:
        break;  // NumPy's own mean
    }
  }
  Ref mean_fn = getattr(c.global("np"), "mean");
  Ref picked = getitem(Ref::borrow(image), mask_equals(mask, 1));
  Ref mean = call(mean_fn, picked);
  Ref where = mask_equals(mask, 1);
  // An empty region takes nothing (the mean of no values is not a number).
  if (np::is_array(picked.get()) && PyArray_SIZE(np::arr(picked)) == 0) return;
  setitem(image, where.get(), mean.get());
}

// image[mask == 1] = int(fill_type)
void value_fill(Call& c, PyObject* image, PyObject* mask, PyObject* fill_type) {
  c.at(33);
  Ref value = to_int(fill_type);
  if (std::optional<Region> r = native_region(image, mask)) {
    if (std::optional<int64_t> v = in_range(r->image, value.get())) {
      kernels::paint_value(r->image_view, r->mask_view, r->layout, *v);
      return;
    }
  }
  Ref where = mask_equals(mask, 1);
  if (np::is_array(image) && PyTypeNum_ISINTEGER(PyArray_TYPE(np::arr(image)))) {
    getitem(Ref::borrow(image), where);  // NumPy's index errors come first
    in_range(np::arr(image), value.get());
  }
  setitem(image, where.get(), value.get());
}

// The random fill through NumPy, from the flattened image on.
Ref random_fill_numpy(Call& c, Ref image, PyObject* mask_arg, const Ref& sp) {
  Ref mask = Ref::borrow(mask_arg);
  c.at(24);
  if (truth(Ref::steal(PyObject_RichCompare(getattr(mask, "shape").get(), sp.get(), Py_NE)))) {
    c.at(25);
    mask = call_kw(getattr(c.global("np"), "expand_dims"), {mask}, {{"axis", obj(2)}});
    c.at(26);
    mask = call_kw(getattr(mask, "repeat"), {getitem(sp, -1)}, {{"axis", obj(1)}});
  }
  c.at(27);
  mask = call_method(mask.get(), "reshape", 1, -1);
  c.at(28);
  Ref count = call(getattr(c.global("np"), "count_nonzero"), mask_differs(mask.get(), 0));
  c.at(29);
  Ref nums = draw::np_random(c, "randint", 0, 255, count);
  c.at(30);
  setitem(image.get(), mask_differs(mask.get(), 0).get(), nums.get());
  c.at(31);
  return call_method(image.get(), "reshape", sp);
}

// sp = image.shape; image = image.reshape(1, -1); ...; return image.reshape(sp)
Ref random_fill(Call& c, PyObject* image_arg, PyObject* mask) {
  c.at(22);
  Ref sp = getattr(image_arg, "shape");
  c.at(23);
  Ref image = call_method(image_arg, "reshape", 1, -1);

  std::optional<Region> r = native_region(image_arg, mask);
  std::optional<View> flat = plain_view(image.get());
  if (!r || !flat || flat->ndim != 2 || !PyArray_ISWRITEABLE(np::arr(image)))
    return random_fill_numpy(c, std::move(image), mask, sp);

  // The flattened array's memory in the image's shape: row-major, one stride.
  View out = r->image_view;
  int64_t stride = flat->strides[1];
  for (int i = out.ndim - 1; i >= 0; --i) {
    out.strides[i] = stride;
    stride *= out.shape[i];
  }
  out.data = flat->data;

  c.at(28);
  const int64_t count = kernels::count_selected(out, r->mask_view, r->layout, kernels::Select::NonZero);
  c.at(29);
  Ref nums = draw::np_random(c, "randint", 0, 255, obj(static_cast<long long>(count)));
  c.at(30);
  std::optional<View> values = plain_view(nums.get());
  if (values && values->ndim == 1 && values->type == tarv::DType::Int64 && values->shape[0] == count &&
      !kernels::may_share_memory(*values, out)) {
    kernels::paint_sequence(out, r->mask_view, r->layout, *values);
  } else {
    // A generator that does not give `count` int64 values: NumPy assigns them.
    Ref m = Ref::borrow(mask);
    if (r->layout == Layout::PerPixel) {
      m = call_kw(getattr(c.global("np"), "expand_dims"), {m}, {{"axis", obj(2)}});
      m = call_kw(getattr(m, "repeat"), {getitem(sp, -1)}, {{"axis", obj(1)}});
    }
    m = call_method(m.get(), "reshape", 1, -1);
    setitem(image.get(), mask_differs(m.get(), 0).get(), nums.get());
  }
  c.at(31);
  return call_method(image.get(), "reshape", sp);
}

PyObject* void_paint(Call& c) {
  PyObject* image = c[0];
  PyObject* mask = c[1];
  PyObject* fill_type = c[2];

  c.at(18);
  if (isinstance(fill_type, c.builtin("str"))) {
    c.at(19);
    if (equals(fill_type, c.global("DELETED_FILL_MEAN").get())) {
      mean_fill(c, image, mask);
    } else {
      c.at(21);
      if (equals(fill_type, c.global("DELETED_FILL_RANDOM").get())) return random_fill(c, image, mask).release();
    }
  } else {
    c.at(32);
    if (isinstance(fill_type, c.builtin("int")) || isinstance(fill_type, c.builtin("float"))) {
      value_fill(c, image, mask, fill_type);
    } else {
      c.at(35);
      raise(PyExc_Exception, kWrongFillType);
    }
  }
  c.at(36);
  return Ref::borrow(image).release();
}

const FunctionDef kVoidPaint{
    "void_paint", 5,
    "Paint the region of an image that a mask marks.\n"
    "\n"
    "    image: the image, a numpy array (height, width, channels) or (height, width).\n"
    "    mask: the region, 1 on the region and 0 elsewhere, of the image's height\n"
    "        and width (or of its full shape).\n"
    "    fill_type: DELETED_FILL_MEAN (\"mean\": the mean of the region's values),\n"
    "        DELETED_FILL_RANDOM (\"random\": a uniform integer from 0 to 254 for every\n"
    "        element, from numpy's global generator), or a number (its integer part).\n"
    "        Any other string leaves the image as it is.\n"
    "\n"
    "    Returns the painted image: the same array for \"mean\" and a number, which are\n"
    "    painted in place; for \"random\" a new array object, over the image's own\n"
    "    memory whenever the image can be flattened without a copy.\n",
    {{"image"}, {"mask"}, {"fill_type"}},
    {"sp", "c", "nums"},
    void_paint};
}  // namespace

TARV_MODULE(void_paint, "tarv.utils.void_paint",
            "Region painting: a masked region of an image takes its mean, random values or a fixed value.",
            {{"isinstance", 18}, {"str", 18}, {"int", 32}, {"float", 32}, {"Exception", 35}},
            {Import{"numpy", 1, "np"}, StarImport{"..core.TarV", 2}, Def{kVoidPaint}})
