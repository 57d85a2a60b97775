/*
 * Supports erasing a class: refuses a background number, paints the region, then clears the class
 * from the mask or its rows from the polygons. The reset relies on the paint having run first, and
 * works on raw bytes only when the arrays cannot disturb each other.
 */
#include "ops/erase.hpp"

#include <optional>

#include "kernels/paint.hpp"

namespace tarv::erase {

using namespace host;

void refuse_background(PyObject* data, PyObject* selector, PyObject* bg_mask) {
  if (!region::is_number(selector)) return;
  if (equals(bg_mask, selector) && region::has_key(data, "mask")) raise(PyExc_Exception, region::kWrongClassNum);
}

Ref paint(Call& c, CallerArrays& caller, const Ref& image, const Ref& region, PyObject* fill_type) {
  // Keeping happens once, before the first paint; repeating it after a paint would keep pixels
  // that have already changed.
  if (!caller.kept) {
    caller.t.keep(caller.image);
    if (caller.mask) caller.t.keep(caller.mask);
    caller.kept = true;
  }
  return call(c.global("void_paint"), image, region, Ref::borrow(fill_type));
}

namespace {

std::optional<View> plain_2d(PyObject* o) {
  if (!np::is_array(o) || !PyArray_CheckExact(o) || PyArray_NDIM(np::arr(o)) != 2) return std::nullopt;
  View v = np::view(np::arr(o));
  if (!kernels::readable_mask(v.type)) return std::nullopt;
  return v;
}

bool same_shape(const View& a, const View& b) {
  return a.shape[0] == b.shape[0] && a.shape[1] == b.shape[1] && a.type == b.type;
}

}  // namespace

void reset_class(Call& c, PyObject* mask, PyObject* region, PyObject* value, PyObject* bg_mask,
                 PyObject* image) {
  (void)c;
  std::optional<View> m = plain_2d(mask), r = plain_2d(region);
  bool native = m && r && same_shape(*m, *r) && PyArray_ISWRITEABLE(np::arr(mask)) &&
                !kernels::may_share_memory(*m, *r);
  if (native && image != mask) {
    // The paint must have left the class mask alone for the region to mark
    // the elements that equal the class now.
    if (!np::is_array(image)) native = false;
    else if (PyArray_NDIM(np::arr(image)) > kMaxDims) native = false;
    else native = !kernels::may_share_memory(np::view(np::arr(image)), *m);
  } else {
    native = false;
  }
  if (!native) {
    // The comparison is complete before the assignment starts, so writing bg_mask cannot alter
    // which elements are selected.
    Ref where = Ref::steal(PyObject_RichCompare(mask, value, Py_EQ));
    setitem(mask, where.get(), bg_mask);
    return;
  }
  // bg_mask as NumPy stores it into an element of the mask's type (its
  // conversion errors and warnings included).
  PyArray_Descr* d = PyArray_DESCR(np::arr(mask));
  // PyArray_NewFromDescr steals a reference to the descriptor, and the mask still needs its own.
  Py_INCREF(d);
  npy_intp one = 1;
  Ref cell = Ref::steal(PyArray_NewFromDescr(&PyArray_Type, d, 1, &one, nullptr, nullptr, 0, nullptr));
  check(PySequence_SetItem(cell.get(), 0, bg_mask));
  kernels::paint_bytes(*m, *r, static_cast<const char*>(PyArray_DATA(np::arr(cell))));
}

Ref delete_row(Call& c, PyObject* points, PyObject* index) {
  return call_kw(getattr(c.global("np"), "delete"), {Ref::borrow(points), Ref::borrow(index)},
                 {{"axis", obj(0)}});
}

Ref polygon_rows(PyObject* values, Py_ssize_t n) {
  Ref kept = Ref::steal(PyList_New(0));
  Ref zero = obj(0), rows = obj(static_cast<long long>(n));
  Ref it = Ref::steal(PyObject_GetIter(values));
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref v = Ref::steal(raw);
    // With n = 5, the values 2.7, -1, -9 and 2 become 2, 4, -4 (dropped) and a repeated 2
    // (dropped), leaving 2 and 4.
    if (PyFloat_Check(v.get())) v = to_int(v.get());
    if (compare(v.get(), zero.get(), Py_LT)) v = add(v.get(), rows.get());
    if (compare(v.get(), zero.get(), Py_LT) || contains(kept.get(), v.get())) continue;
    check(PyList_Append(kept.get(), v.get()));
  }
  // PyIter_Next returns null both at the end and on failure; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) raise();
  return region::ascending(kept.get());
}

}  // namespace tarv::erase
