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
  } else if (np::cv_depth(typenum) < 0) {
    reason = std::string(arg) + " data type = " + std::to_string(typenum) + " is not supported";
    return false;
  }
  out = np::as_mat(a, arg);
  if (cast && !out.empty()) out = out.clone();
  return true;
}

cv::Mat points_arg(PyObject* o, const char* arg, const char* function) {
  cv::Mat m;
  std::string reason;
  if (!input_mat(o, arg, m, reason)) {
    // A point array stands for a sequence of contours.
    std::string r = std::string("Can't parse '") + arg + "'. Sequence item with index 0 has a wrong type";
    bad_argument(function, {r, r});
  }
  return m;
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
  int size[2];
  PyObject* sides[2] = {w, h};
  for (int i = 0; i < 2; ++i) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(sides[i], &overflow);
    if (v == -1 && PyErr_Occurred()) host::raise();
    if (overflow || v < INT_MIN || v > INT_MAX) {
      std::string reason = "Can't parse 'dsize'. Sequence item with index " + std::to_string(i) +
                           " has a wrong type";
      bad_argument("resize", {reason, reason});
    }
    size[i] = static_cast<int>(v);
  }
  const int width = size[0], height = size[1];
  cv::Mat out;
  cv::resize(in, out, cv::Size(width, height));
  return out;
}

}  // namespace tarv::cv2
