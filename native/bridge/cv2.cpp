#include "bridge/cv2.hpp"

#include <opencv2/imgproc.hpp>

#include <cstring>

namespace tarv::cv2 {

using host::Ref;

void bad_argument(const char* function, std::initializer_list<std::string> reasons) {
  std::string err = "Overload resolution failed:";
  for (const std::string& r : reasons) err += "\n - " + r;
  throw cv::Exception(cv::Error::StsBadArg, err, function, "", -1);
}

bool input_mat(PyObject* o, const char* arg, cv::Mat& out, std::string& reason) {
  if (!np::is_array(o)) {
    reason = std::string(arg) + " is not a numpy array, neither a scalar";
    return false;
  }
  PyArrayObject* a = np::arr(o);
  int typenum = PyArray_TYPE(a);
  Ref cast;
  if (typenum == NPY_LONG || typenum == NPY_ULONG) {
    // The binding casts 64-bit integers to 32-bit ones (wrapping).
    cast = Ref::steal(PyArray_Cast(a, NPY_INT));
    a = np::arr(cast);
  } else if (typenum == NPY_BOOL || np::cv_depth(typenum) < 0) {
    reason = std::string(arg) + " data type = " + std::to_string(typenum) + " is not supported";
    return false;
  }
  out = np::as_mat(a, arg);
  if (cast) out = out.clone();
  return true;
}

cv::Mat array_arg(PyObject* o, const char* arg, const char* function) {
  cv::Mat m;
  std::string reason;
  if (!input_mat(o, arg, m, reason))
    bad_argument(function, {reason, std::string("Expected Ptr<cv::UMat> for argument '") + arg + "'"});
  return m;
}

cv::Scalar scalar(PyObject* v) {
  double d = PyFloat_AsDouble(v);
  if (d == -1.0 && PyErr_Occurred()) host::raise();
  return cv::Scalar(d);
}

cv::Mat resize(PyObject* src, PyObject* w, PyObject* h) {
  cv::Mat in = array_arg(src, "src", "resize");
  int width = _PyLong_AsInt(w);
  if (width == -1 && PyErr_Occurred()) host::raise();
  int height = _PyLong_AsInt(h);
  if (height == -1 && PyErr_Occurred()) host::raise();
  cv::Mat out;
  cv::resize(in, out, cv::Size(width, height));
  return out;
}

}  // namespace tarv::cv2
