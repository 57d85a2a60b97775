// Polygon labels of a data record rasterised into a class mask.
#include "bridge/cv2.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;

// cv2.fillPoly(mask, polygon.reshape(1, -1, 2), value)
void fill(Call& c, Ref& mask, PyObject* polygon, PyObject* value) {
  // The -1 lets NumPy infer the vertex count: eight numbers, flat or as (4, 2), become one contour
  // of shape (1, 4, 2). An odd number of values makes reshape raise.
  Ref points = call_method(polygon, "reshape", 1, -1, 2);
  // A polygon without vertices paints nothing: cv2 cannot survive filling
  // an empty contour of the integer points it takes (32- and 64-bit signed,
  // 64-bit unsigned, in either byte order).
  if (np::is_array(points.get()) && PyArray_SIZE(np::arr(points)) == 0) {
    const int t = PyArray_TYPE(np::arr(points));
    if (t == NPY_INT || t == NPY_LONG || t == NPY_LONGLONG || t == NPY_ULONG || t == NPY_ULONGLONG)
      return;
  }
  cv2::call(c, "fillPoly", mask, points, value);
}

// Chooses polygons by the type of kp_index: an int draws one, a list draws those it names, and
// anything else, None included, draws them all. Fills go into the same mask in order, so a later
// polygon overwrites an earlier one where they overlap.
PyObject* outline_raster(Call& c) {
  PyObject* data = c[0];
  PyObject* kp_index = c[1];
  PyObject* one_class_only = c[2];

  c.at(14);
  Ref zeros = getattr(c.global("np"), "zeros");
  Ref h = getitem(getattr(getitem(data, "image"), "shape"), 0);
  Ref w = getitem(getattr(getitem(data, "image"), "shape"), 1);
  // Without a dtype argument np.zeros gives float64, so the class numbers are stored as floats.
  Ref mask = call(zeros, tuple({h, w}));
  np::ensure();

  Ref one = obj(1);
  // A bool is an int to isinstance, so True selects polygon 1. Here and in the list branch the
  // fill value is 1 and one_class_only is not consulted.
  if (isinstance(kp_index, c.builtin("int"))) {
    c.at(16);
    Ref polygon = getitem(getitem(data, "keypoints"), Ref::borrow(kp_index));
    fill(c, mask, polygon.get(), one.get());
  } else if (isinstance(kp_index, c.builtin("list"))) {
    // The size is read again on each pass, so the index stays within the list if it changes during
    // a fill.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kp_index); ++i) {
      Ref kp_i = Ref::borrow(PyList_GET_ITEM(kp_index, i));
      c.at(19);
      Ref polygon = getitem(getitem(data, "keypoints"), kp_i);
      fill(c, mask, polygon.get(), one.get());
    }
  } else {
    c.at(21);
    Ref rows = Ref::steal(PyObject_GetIter(getitem(data, "keypoints").get()));
    long long i = 0;
    while (PyObject* raw = PyIter_Next(rows.get())) {
      Ref ploygon = Ref::steal(raw);
      c.at(22);
      // Numbering starts at 1 because 0 marks unpainted pixels: the third polygon is drawn with 3,
      // or with 1 when one_class_only is true.
      Ref value = truth(one_class_only) ? one : obj(i + 1);
      c.at(23);
      fill(c, mask, ploygon.get(), value.get());
      ++i;
    }
    // PyIter_Next returns null both at the end and on an error, so the pending exception tells
    // them apart.
    if (PyErr_Occurred()) raise();
  }
  return mask.release();
}

const FunctionDef kOutlineRaster{
    "outline_raster", 13, nullptr,
    {{"data", {}, Declared::Dict, annotate("dict")},
     {"kp_index", None, Declared::None, annotate("int or list or None")},
     {"one_class_only", Bool::False, Declared::None, annotate("bool")}},
    {"mask", "kp_i", "i", "ploygon"},
    outline_raster};
}  // namespace

TARV_MODULE(outline_raster, "tarv.utils.outline_raster",
            "Rasterise the polygon labels of a data record into a class mask.",
            {{"isinstance", 15}, {"int", 15}, {"list", 17}, {"enumerate", 21}},
            {Import{"numpy", 1, "np"}, Import{"cv2", 2}, Def{kOutlineRaster}})
