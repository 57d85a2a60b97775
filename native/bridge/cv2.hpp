// Arguments handed to OpenCV as its Python binding would hand them: the same
// arrays accepted, the same refused (with cv2's own messages), so that callers
// see what they would see calling cv2 themselves.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "bridge/numpy.hpp"

namespace tarv::cv2 {

// Raises cv2.error as the binding does when no overload accepts the
// arguments: "... (-5:Bad argument) in function 'f'\n> Overload resolution
// failed:\n>  - reason\n ...".
[[noreturn]] void bad_argument(const char* function, std::initializer_list<std::string> reasons);

// A Mat for an array argument, converted by the binding's rules: 64-bit
// integers are cast to 32-bit, types OpenCV lacks are refused (false, with
// the binding's reason).
bool input_mat(PyObject* o, const char* arg, cv::Mat& out, std::string& reason);

// The same, raising cv2's overload-resolution error when the array is refused.
cv::Mat array_arg(PyObject* o, const char* arg, const char* function);

// A contour argument (fillPoly's `pts`), refused with the binding's messages
// for sequences.
cv::Mat points_arg(PyObject* o, const char* arg, const char* function);

// A colour argument given as one number, as Scalar(v).
cv::Scalar scalar(PyObject* v);

// cv2.resize(src, (w, h)) with the default interpolation: a new array, 2-D
// for a one-channel result.
cv::Mat resize(PyObject* src, PyObject* w, PyObject* h);

}  // namespace tarv::cv2
