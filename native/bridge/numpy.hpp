// NumPy arrays seen as cv::Mat and new arrays made for native results.
#pragma once

#include "host/module.hpp"

#define PY_ARRAY_UNIQUE_SYMBOL TARV_ARRAY_API
#ifndef TARV_NUMPY_DEFINE_API
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <opencv2/core.hpp>

#include <initializer_list>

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

// The array itself, or TypeError naming `what` when `o` is not an array.
PyArrayObject* require_array(PyObject* o, const char* what);

// The OpenCV depth of a dtype (CV_8U ...), or -1 when OpenCV has none.
int cv_depth(int typenum);
// The dtype of an OpenCV depth.
int np_type(int depth);

// A view of a 2-D array (one channel) or a 3-D array (its last axis as the
// channels) as a cv::Mat; copied when the strides cannot be expressed
// (negative or non-unit element strides), so the Mat may not alias the array.
cv::Mat as_mat(PyArrayObject* a, const char* what);
// The same, but the Mat must alias the array (to write into it).
cv::Mat as_mat_inplace(PyArrayObject* a, const char* what);

// A new C-contiguous array and a Mat header over its memory.
struct Out {
  Ref array;
  cv::Mat mat;
};
// shape (rows, cols, channels), or (rows, cols) for channels == kTwoD.
inline constexpr int kTwoD = -1;
Out empty(int rows, int cols, int channels, int typenum);
// A new array holding a copy of `m`; 2-D when `three_d` is false and the Mat
// has one channel.
Ref from_mat(const cv::Mat& m, bool three_d);

// Shape text as NumPy prints it in its errors: "(3,4,2)".
std::string shape_text(std::initializer_list<npy_intp> dims);

}  // namespace tarv::np
