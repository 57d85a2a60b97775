// NumPy arrays seen as strided views, and new arrays made for native results.
#pragma once

#include "host/module.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL TARV_ARRAY_API
#ifndef TARV_NUMPY_DEFINE_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <initializer_list>
#include <string>

#include "kernels/view.hpp"

namespace tarv::np {

using host::Ref;

// Loads NumPy's C interface on first use (modules that never touch an array
// never load NumPy).
void ensure();

// isinstance(o, np.ndarray), subclasses included.
inline bool is_array(PyObject* o) {
  ensure();
  return PyArray_Check(o);
}
inline PyArrayObject* arr(PyObject* o) { return reinterpret_cast<PyArrayObject*>(o); }
inline PyArrayObject* arr(const Ref& o) { return arr(o.get()); }
inline PyObject* obj(PyArrayObject* a) { return reinterpret_cast<PyObject*>(a); }

// The array itself, or TypeError naming `what` when `o` is not an array.
PyArrayObject* require_array(PyObject* o, const char* what);

// The element type of an array (Other for object, complex, text, ...), and
// the type number of an element type.
DType dtype(PyArrayObject* a);
int typenum(DType t);

// A view of an array's memory (ValueError past kMaxDims axes).
View view(PyArrayObject* a);

// An array object with a view of its memory.
struct Array {
  Ref object;
  View view;
  PyArrayObject* get() const { return arr(object); }
  PyObject* release() { return object.release(); }
};
// A view of an existing array object (TypeError when it is not an array).
Array wrap(Ref object, const char* what);
// A new C-contiguous array, uninitialised or zero-filled.
Array empty(std::initializer_list<npy_intp> shape, int typenum);
Array zeros(std::initializer_list<npy_intp> shape, int typenum);
// A zero-filled C-contiguous array of an array's shape and dtype.
Array zeros_like(PyArrayObject* a);
// A C-contiguous copy of an array (its own dtype).
Array copy(PyArrayObject* a);
// A C-contiguous array of the given dtype holding the array's values, or the
// array itself when it is one already (NumPy's casting rules).
Array contiguous(PyArrayObject* a, int typenum);

// Shape text as NumPy prints it in its errors: "(3,4,2)".
std::string shape_text(std::initializer_list<npy_intp> dims);

}  // namespace tarv::np
