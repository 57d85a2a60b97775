#define TARV_NUMPY_DEFINE_API
#include "bridge/numpy.hpp"

#include <algorithm>
#include <string>

namespace tarv::np {

namespace {

// OpenCV failures become the `cv2.error` of the cv2 module the body
// imported, with the attributes that cv2's own binding sets.
bool translate_opencv(host::Module& m) {
  try {
    throw;
  } catch (const cv::Exception& e) {
    PyObject *ptype, *pvalue, *ptb;
    PyErr_Fetch(&ptype, &pvalue, &ptb);
    Py_XDECREF(ptype);
    Py_XDECREF(pvalue);
    Py_XDECREF(ptb);
    try {
      Ref cv2;
      try {
        cv2 = m.global("cv2");
      } catch (const host::PyError&) {
        PyErr_Clear();
        cv2 = Ref::steal(PyImport_ImportModule("cv2"));
      }
      Ref type = host::getattr(cv2, "error");
      Ref inst = host::call(type, e.what());
      host::setattr(inst.get(), "code", host::obj(e.code).get());
      host::setattr(inst.get(), "err", host::obj(e.err.c_str()).get());
      host::setattr(inst.get(), "func", host::obj(e.func.c_str()).get());
      host::setattr(inst.get(), "line", host::obj(e.line).get());
      host::setattr(inst.get(), "file", host::obj(e.file.c_str()).get());
      host::setattr(inst.get(), "msg", host::obj(e.msg.c_str()).get());
      PyErr_SetObject(type.get(), inst.get());
    } catch (const host::PyError&) {
      // cv2 itself is unusable: the pending error says why.
    }
    return true;
  } catch (const host::PyError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception& e) {
    // cv2 reports OpenCV's standard-library failures as cv2.error(what).
    try {
      Ref cv2 = m.global("cv2");
      PyErr_SetString(host::getattr(cv2, "error").get(), e.what());
      return true;
    } catch (const host::PyError&) {
      PyErr_Clear();
      return false;
    }
  } catch (...) {
    return false;
  }
}

const bool kTranslatorInstalled = (host::set_translator(&translate_opencv), true);

}  // namespace

void ensure() {
  (void)kTranslatorInstalled;
  if (TARV_ARRAY_API) return;
  if (_import_array() < 0) host::raise();
}

PyArrayObject* require_array(PyObject* o, const char* what) {
  if (!is_array(o))
    host::raisef(PyExc_TypeError, "%s must be a numpy array, not %.200s", what, Py_TYPE(o)->tp_name);
  return arr(o);
}

int cv_depth(int typenum) {
  switch (typenum) {
    case NPY_UBYTE: return CV_8U;
    case NPY_BYTE: return CV_8S;
    case NPY_USHORT: return CV_16U;
    case NPY_SHORT: return CV_16S;
    case NPY_INT: return CV_32S;
    case NPY_FLOAT: return CV_32F;
    case NPY_DOUBLE: return CV_64F;
    default: return -1;
  }
}

int np_type(int depth) {
  switch (depth) {
    case CV_8U: return NPY_UBYTE;
    case CV_8S: return NPY_BYTE;
    case CV_16U: return NPY_USHORT;
    case CV_16S: return NPY_SHORT;
    case CV_32S: return NPY_INT;
    case CV_32F: return NPY_FLOAT;
    case CV_64F: return NPY_DOUBLE;
    case CV_16F: return NPY_HALF;
    default: return -1;
  }
}

namespace {

cv::Mat header(PyArrayObject* a, const char* what, bool* ok) {
  int nd = PyArray_NDIM(a);
  if (nd == 1) {
    // A vector: one column.
    npy_intp n = PyArray_DIM(a, 0);
    int depth = cv_depth(PyArray_TYPE(a));
    if (depth < 0 || n > INT_MAX)
      host::raisef(PyExc_TypeError, "%s cannot be handed to OpenCV", what);
    *ok = n <= 1 || PyArray_STRIDE(a, 0) == PyArray_ITEMSIZE(a);
    if (!*ok) return cv::Mat();
    return n ? cv::Mat(static_cast<int>(n), 1, CV_MAKETYPE(depth, 1), PyArray_DATA(a))
             : cv::Mat(0, 1, CV_MAKETYPE(depth, 1));
  }
  if (nd != 2 && nd != 3)
    host::raisef(PyExc_ValueError, "%s must have 1 to 3 dimensions, not %d", what, nd);
  int depth = cv_depth(PyArray_TYPE(a));
  if (depth < 0)
    host::raisef(PyExc_TypeError, "%s has a data type that OpenCV does not support (%.100s)", what,
                 PyArray_DESCR(a)->typeobj->tp_name);
  npy_intp* dims = PyArray_DIMS(a);
  npy_intp* strides = PyArray_STRIDES(a);
  int channels = nd == 3 ? static_cast<int>(dims[2]) : 1;
  if (channels < 1 || channels > CV_CN_MAX || dims[0] > INT_MAX || dims[1] > INT_MAX)
    host::raisef(PyExc_ValueError, "%s has a shape that OpenCV cannot hold", what);
  size_t item = static_cast<size_t>(PyArray_ITEMSIZE(a));
  bool expressible = strides[0] >= 0 && strides[1] == static_cast<npy_intp>(item * channels) &&
                     (nd == 2 || strides[2] == static_cast<npy_intp>(item) || dims[2] == 1) &&
                     (dims[0] <= 1 || strides[0] >= static_cast<npy_intp>(item * channels * dims[1]));
  if (dims[0] == 0 || dims[1] == 0) expressible = true;
  *ok = expressible;
  int type = CV_MAKETYPE(depth, channels);
  if (!expressible) return cv::Mat();
  if (dims[0] == 0 || dims[1] == 0)
    return cv::Mat(static_cast<int>(dims[0]), static_cast<int>(dims[1]), type);
  return cv::Mat(static_cast<int>(dims[0]), static_cast<int>(dims[1]), type, PyArray_DATA(a),
                 static_cast<size_t>(strides[0]));
}

}  // namespace

cv::Mat as_mat(PyArrayObject* a, const char* what) {
  bool ok = false;
  cv::Mat m = header(a, what, &ok);
  if (ok) return m;
  // Gather through NumPy into a contiguous copy.
  Ref copy = Ref::steal(PyArray_NewCopy(a, NPY_CORDER));
  cv::Mat view = header(arr(copy), what, &ok);
  return view.clone();
}

cv::Mat as_mat_inplace(PyArrayObject* a, const char* what) {
  bool ok = false;
  cv::Mat m = header(a, what, &ok);
  if (!ok) host::raisef(PyExc_ValueError, "%s has a memory layout that cannot be written in place", what);
  return m;
}

Out empty(int rows, int cols, int channels, int typenum) {
  ensure();
  npy_intp dims[3] = {rows, cols, channels};
  Ref a = Ref::steal(PyArray_SimpleNew(channels == kTwoD ? 2 : 3, dims, typenum));
  int depth = cv_depth(typenum);
  int type = CV_MAKETYPE(depth, std::max(channels, 1));
  // A Mat header over the array's memory; an empty array gets an empty Mat.
  cv::Mat m = rows && cols && channels ? cv::Mat(rows, cols, type, PyArray_DATA(arr(a)))
                                       : cv::Mat(rows, cols, type);
  return {std::move(a), m};
}

Ref from_mat(const cv::Mat& m, bool three_d) {
  int channels = three_d || m.channels() > 1 ? m.channels() : kTwoD;
  Out out = empty(m.rows, m.cols, channels, np_type(m.depth()));
  if (!m.empty()) m.copyTo(out.mat);
  return std::move(out.array);
}

std::string shape_text(std::initializer_list<npy_intp> dims) {
  std::string s = "(";
  size_t i = 0;
  for (npy_intp d : dims) {
    if (i++) s += ",";
    s += std::to_string(d);
  }
  if (dims.size() == 1) s += ",";
  return s + ")";
}

}  // namespace tarv::np
