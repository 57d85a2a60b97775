// Boxes of the connected regions of a class mask, one per region of each class.
#include <algorithm>
#include <array>
#include <utility>

#include "bridge/cv2.hpp"
#include "kernels/components.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;
namespace kernels = tarv::kernels;
using tarv::View;

// Source line numbers handed to c.at, so that an error escaping a step is reported at the matching
// statement.
enum Line { kDef = 6, kMask = 31, kClasses = 36, kEqual = 37, kLabel = 39, kResult = 43 };

// The class mask as a 2-D view: a (height, width) array or a (height, width,
// 1) one, of integer, boolean or floating-point values in native byte order.
np::Array class_mask(PyObject* data) {
  Ref object = getitem(data, "mask");
  PyArrayObject* a = np::require_array(object.get(), "the mask");
  const int nd = PyArray_NDIM(a);
  // A mask of shape (480, 640) or (480, 640, 1) passes; (480, 640, 3) raises ValueError, because a
  // pixel must hold exactly one class value.
  if (!(nd == 2 || (nd == 3 && PyArray_DIM(a, 2) == 1))) {
    Ref shape = getattr(object, "shape");
    raisef(PyExc_ValueError, "blob_bounds needs a (height, width) class mask, not an array of shape %S",
           shape.get());
  }
  const char kind = PyArray_DESCR(a)->kind;
  // The size limit keeps out long double, and half floats are refused by name. Complex, string and
  // object arrays fail on their kind.
  const bool usable = kind == 'b' || ((kind == 'i' || kind == 'u' || kind == 'f') && PyArray_ITEMSIZE(a) <= 8 &&
                                      PyArray_TYPE(a) != NPY_HALF);
  if (!usable) {
    Ref dtype = getattr(object, "dtype");
    raisef(PyExc_TypeError, "blob_bounds needs a mask of integer, boolean or floating-point values, not %S",
           dtype.get());
  }
  // Pixels are later read directly as T, so a byte-swapped mask is first converted to native
  // order; any other mask is wrapped as it is.
  np::Array m = PyArray_ISBYTESWAPPED(a) ? np::contiguous(a, PyArray_TYPE(a)) : np::wrap(object, "the mask");
  // Drops the trailing axis of length 1 from the view. The first two strides still address the
  // same pixels, so nothing is copied, and the array object itself keeps its shape.
  m.view.ndim = 2;
  return m;
}

// Two parallel results: row i of boxes belongs to element i of classes, and a class with several
// regions is repeated once for each.
struct Boxes {
  std::vector<std::array<int32_t, 4>> boxes;
  Ref classes;
};

// Works one class value at a time: value_boxes supplies each value with its bounding box, cv2
// labels a crop of that box, and the regions found are shifted back to mask coordinates. T must
// match the mask's element type, since values are read, wrapped as scalars and stored through it.
template <class T>
Boxes regions(Call& c, const np::Array& mask, PyObject* bg_mask) {
  const View& m = mask.view;
  PyArray_Descr* descr = PyArray_DESCR(mask.get());
  std::vector<std::array<int32_t, 4>> boxes;
  std::vector<T> classes;
  c.at(kClasses);
  for (const kernels::ValueBox<T>& vb : kernels::value_boxes<T>(m)) {
    c.at(kEqual);
    T value = vb.value;
    // The value becomes a NumPy scalar of the mask's own dtype so that Python equality decides
    // what is background: a bg_mask of 0 also matches 0.0 in a float mask.
    Ref scalar = Ref::steal(PyArray_Scalar(&value, descr, nullptr));
    if (equals(scalar.get(), bg_mask)) continue;
    c.at(kLabel);
    const kernels::Box& b = vb.box;
    // Labelling a separate image for each value keeps touching regions of different classes apart,
    // and the crop limits the work to the area the class spans.
    np::Array image = np::empty({b.rows(), b.cols()}, NPY_UBYTE);
    kernels::class_image<T>(m, b, value, image.view);
    Ref labelled = cv2::call_kw(c, "connectedComponentsWithStats", {image.object}, {{"connectivity", obj(8)}});
    Ref labels_object = getitem(labelled, 1), stats_object = getitem(labelled, 2);
    PyArrayObject* labels = np::require_array(labels_object.get(), "the labels");
    PyArrayObject* stats = np::require_array(stats_object.get(), "the region statistics");
    // The statistics and labels are read below as raw int32 in two dimensions, so their form is
    // checked first. The five columns are left, top, width, height and area.
    if (PyArray_NDIM(stats) != 2 || PyArray_DIM(stats, 1) < 5 || np::dtype(stats) != tarv::DType::Int32 ||
        PyArray_NDIM(labels) != 2 || np::dtype(labels) != tarv::DType::Int32)
      raise(PyExc_ValueError, "cv2.connectedComponentsWithStats gave a labelling of an unexpected form");
    const View sv = np::view(stats), lv = np::view(labels);
    // Must come before first_column, which uses the region's reported position to read the labels.
    if (!kernels::components_inside(sv, lv))
      raise(PyExc_ValueError, "cv2.connectedComponentsWithStats gave a region outside its image");
    // The regions in the order a row-by-row scan meets them.
    std::vector<std::pair<std::pair<int64_t, int64_t>, kernels::Component>> found;
    // Row 0 of the statistics is cv2's background label, so regions start at 1.
    for (int64_t i = 1; i < sv.rows(); ++i) {
      const kernels::Component r = kernels::component(sv, i);
      // The left edge would not do as the second key, since it may lie on a lower row. If one
      // region starts at column 5 but reaches column 1 further down, and another starts on the
      // same row at column 3, a scan meets the second one first.
      found.push_back({{r.top, kernels::first_column(lv, r)}, r});
    }
    // Only the keys are compared; two regions cannot share a first pixel, so there are no ties to
    // settle.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [first, r] : found) {
      // Adds the crop's origin, then turns sizes into inclusive ends: with b.c0 = 10, r.left = 2
      // and r.width = 3, the box runs from column 12 to column 14.
      const int64_t x0 = b.c0 + r.left, y0 = b.r0 + r.top;
      boxes.push_back({static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                       static_cast<int32_t>(x0 + r.width - 1), static_cast<int32_t>(y0 + r.height - 1)});
      classes.push_back(value);
    }
  }
  const npy_intp n = static_cast<npy_intp>(classes.size());
  // Takes the mask's element type even when no region was found, so the caller gets an empty array
  // of the usual dtype.
  np::Array index = np::empty({n}, PyArray_TYPE(mask.get()));
  for (npy_intp i = 0; i < n; ++i) tarv::store<T>(index.view.ptr(i), classes[i]);
  return {std::move(boxes), std::move(index.object)};
}

PyObject* blob_bounds(Call& c) {
  c.at(kMask);
  np::ensure();
  np::Array mask = class_mask(c[0]);
  Boxes found;
  // Bool masks get their own instantiation; for the rest visit_numeric picks T from the view's
  // type.
  if (mask.view.type == tarv::DType::Bool)
    found = regions<bool>(c, mask, c[1]);
  else
    found = tarv::visit_numeric(mask.view.type, [&]<class T>() { return regions<T>(c, mask, c[1]); });
  c.at(kResult);
  const npy_intp n = static_cast<npy_intp>(found.boxes.size());
  // With no regions this is still a (0, 4) array, so column indexing keeps working for the caller.
  np::Array bbox = np::empty({n, 4}, NPY_INT);
  for (npy_intp i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) tarv::store<int32_t>(bbox.view.ptr(i, k), found.boxes[i][k]);
  return tuple({bbox.object, found.classes}).release();
}

const FunctionDef kBlobBounds{
    "blob_bounds", kDef,
    "Boxes of the connected regions of each class of a record's class mask.\n"
    "\n"
    "Every class value of data[\"mask\"] other than bg_mask is split into its\n"
    "8-connected regions (pixels joined through an edge or a corner). Each region\n"
    "gives one box [x-min, y-min, x-max, y-max]: the first and last column and row\n"
    "it covers, both included, as polygon boxes are. Classes come in ascending\n"
    "order, the regions of one class in the order a row-by-row scan first meets\n"
    "them. Every region counts, however small: a stray pixel gives a box of its\n"
    "own, touching objects of one class share one box, and an object split by an\n"
    "occluder gives one box per visible piece.\n"
    "\n"
    "    data: a record whose \"mask\" is a (height, width) class mask, or a\n"
    "        (height, width, 1) array, of integer, boolean or floating-point\n"
    "        values; NaN pixels belong to no class.\n"
    "    bg_mask: the background value; its pixels give no box.\n"
    "\n"
    "    Returns (bbox, bbox_index): an (n, 4) int32 array of boxes and the\n"
    "    one-dimensional array of the n classes, in the mask's element type.\n",
    {{"data"}, {"bg_mask", 0}},
    {"mask", "value", "labels", "stats"},
    blob_bounds};
}  // namespace

TARV_MODULE(blob_bounds, "tarv.utils.blob_bounds",
            "Boxes of the connected regions of a class mask, one per region of each class.", {},
            {Import{"cv2", 2}, Import{"numpy", 3, "np"}, Def{kBlobBounds}})
