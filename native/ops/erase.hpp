// Stages of the class erases on top of the label-aware frame (ops/region.hpp):
// the single erase's refusal of a number equal to the background, painting a
// region through the module's `void_paint` with the caller's arrays kept for
// undoing, resetting an erased class to the background, and the polygon
// rows of the multi erase.
#pragma once

#include "ops/region.hpp"

namespace tarv::erase {

using host::Call;
using host::Ref;

// The single erase refuses a number selector (a host float or int, NumPy
// integers read as host ints) equal to bg_mask for a record with a "mask"
// key: `bg_mask == selector` is tested first, the key second; raises
// Exception(region::kWrongClassNum).
void refuse_background(PyObject* data, PyObject* selector, PyObject* bg_mask);

// The caller's arrays that a call may change in place, kept in the
// transaction before the first change: the record's image and class mask
// as they were read at the start (`mask` may be null for a record without
// one).
struct CallerArrays {
  region::Transaction& t;
  PyObject* image;
  PyObject* mask;
  bool kept = false;
};

// void_paint(image, region, fill_type) through the module's `void_paint`,
// after keeping the caller's arrays; returns the painted image.
Ref paint(Call& c, CallerArrays& caller, const Ref& image, const Ref& region, PyObject* fill_type);

// mask[mask == value] = bg_mask, after `image` was painted over `region`, the
// class's 0/1 region (np.zeros_like(mask), 1 where mask == value). Natively
// where the region marks exactly those elements (plain arrays; the class mask
// shares no memory with the image), with bg_mask converted as NumPy stores
// it; through NumPy otherwise.
void reset_class(Call& c, PyObject* mask, PyObject* region, PyObject* value, PyObject* bg_mask,
                 PyObject* image);

// np.delete(points, index, axis=0)
Ref delete_row(Call& c, PyObject* points, PyObject* index);

// The multi erase's polygon rows from its selection, as a new ascending
// list: each value in turn (a float first taken by its integer part), a
// negative one counted from the end (v + n), one still negative or equal to
// a value already kept dropped. Values that cannot be compared with 0 raise
// the host's TypeError.
Ref polygon_rows(PyObject* values, Py_ssize_t n);

}  // namespace tarv::erase
