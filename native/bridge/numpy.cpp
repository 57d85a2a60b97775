/*
 * Turns NumPy arrays into strided views for the native kernels and makes the arrays that hold
 * their results. The macro has to precede the header, because it makes this source define NumPy's
 * function table instead of only declaring it. ensure fills that table and must run before other
 * NumPy calls: is_array and make see to it themselves, while dtype, view and the copying functions
 * rely on an earlier call. New arrays come back as an owning object paired with a view, and the
 * view is valid only while the object lives.
 */
#define TARV_NUMPY_DEFINE_API
#include "bridge/numpy.hpp"

namespace tarv::np {

void ensure() {
  if (TARV_ARRAY_API) return;
  if (_import_array() < 0) host::raise();
}

PyArrayObject* require_array(PyObject* o, const char* what) {
  if (!is_array(o))
    host::raisef(PyExc_TypeError, "%s must be a numpy array, not %.200s", what, Py_TYPE(o)->tp_name);
  return arr(o);
}

DType dtype(PyArrayObject* a) {
  // Kernels load elements directly, so a byte-swapped array reports Other whatever its type number
  // is.
  if (!PyArray_ISNBO(PyArray_DESCR(a)->byteorder)) return DType::Other;
  switch (PyArray_TYPE(a)) {
    case NPY_BOOL: return DType::Bool;
    case NPY_BYTE: return DType::Int8;
    case NPY_UBYTE: return DType::UInt8;
    case NPY_SHORT: return DType::Int16;
    case NPY_USHORT: return DType::UInt16;
    case NPY_INT: return DType::Int32;
    case NPY_UINT: return DType::UInt32;
    case NPY_LONG: case NPY_LONGLONG: return DType::Int64;
    case NPY_ULONG: case NPY_ULONGLONG: return DType::UInt64;
    case NPY_HALF: return DType::Float16;
    case NPY_FLOAT: return DType::Float32;
    case NPY_DOUBLE: return DType::Float64;
    default: return DType::Other;
  }
}

int typenum(DType t) {
  switch (t) {
    case DType::Bool: return NPY_BOOL;
    case DType::Int8: return NPY_BYTE;
    case DType::UInt8: return NPY_UBYTE;
    case DType::Int16: return NPY_SHORT;
    case DType::UInt16: return NPY_USHORT;
    case DType::Int32: return NPY_INT;
    case DType::UInt32: return NPY_UINT;
    // NPY_INT64 stands for one of long and long long, so an array of the other type does not get
    // its own type number back through dtype and typenum.
    case DType::Int64: return NPY_INT64;
    case DType::UInt64: return NPY_UINT64;
    case DType::Float16: return NPY_HALF;
    case DType::Float32: return NPY_FLOAT;
    case DType::Float64: return NPY_DOUBLE;
    default: return NPY_OBJECT;
  }
}

View view(PyArrayObject* a) {
  const int nd = PyArray_NDIM(a);
  // Checked before the loop, since a view's shape and strides have room for kMaxDims entries.
  if (nd > kMaxDims)
    host::raisef(PyExc_ValueError, "arrays of %d dimensions are not supported here", nd);
  View v;
  v.data = static_cast<char*>(PyArray_DATA(a));
  v.ndim = nd;
  for (int i = 0; i < nd; ++i) {
    v.shape[i] = PyArray_DIM(a, i);
    v.strides[i] = PyArray_STRIDE(a, i);
  }
  v.type = dtype(a);
  v.itemsize = PyArray_ITEMSIZE(a);
  return v;
}

Array wrap(Ref object, const char* what) {
  PyArrayObject* a = require_array(object.get(), what);
  View v = view(a);
  return {std::move(object), v};
}

namespace {
Array make(std::initializer_list<npy_intp> shape, int type, bool zero) {
  ensure();
  npy_intp dims[kMaxDims];
  int nd = 0;
  for (npy_intp d : shape) dims[nd++] = d;
  Ref a = Ref::steal(zero ? PyArray_ZEROS(nd, dims, type, 0) : PyArray_SimpleNew(nd, dims, type));
  // The view is taken before the move, which leaves a empty.
  View v = view(arr(a));
  return {std::move(a), v};
}
}  // namespace

Array empty(std::initializer_list<npy_intp> shape, int type) { return make(shape, type, false); }
Array zeros(std::initializer_list<npy_intp> shape, int type) { return make(shape, type, true); }

Array zeros_like(PyArrayObject* a) {
  PyArray_Descr* d = PyArray_DESCR(a);
  // PyArray_Zeros steals a reference to the descriptor, and d is only borrowed from the array.
  Py_INCREF(d);
  Ref z = Ref::steal(PyArray_Zeros(PyArray_NDIM(a), PyArray_DIMS(a), d, 0));
  View v = view(arr(z));
  return {std::move(z), v};
}

Array copy(PyArrayObject* a) {
  Ref c = Ref::steal(PyArray_NewCopy(a, NPY_CORDER));
  View v = view(arr(c));
  return {std::move(c), v};
}

Array contiguous(PyArrayObject* a, int type) {
  // FORCECAST lets narrowing conversions through, such as float64 to uint8. The result can be the
  // input itself, so treat its memory as shared and read-only.
  Ref c = Ref::steal(PyArray_FromAny(obj(a), PyArray_DescrFromType(type), 0, 0,
                                     NPY_ARRAY_CARRAY_RO | NPY_ARRAY_FORCECAST, nullptr));
  View v = view(arr(c));
  return {std::move(c), v};
}

std::string shape_text(std::initializer_list<npy_intp> dims) {
  std::string s = "(";
  size_t i = 0;
  for (npy_intp d : dims) {
    if (i++) s += ",";
    s += std::to_string(d);
  }
  // A single dimension keeps Python's trailing comma: {3} gives "(3,)".
  if (dims.size() == 1) s += ",";
  return s + ")";
}

}  // namespace tarv::np
