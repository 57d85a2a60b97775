// Bounding boxes of polygon labels.
#include "bridge/numpy.hpp"
#include "kernels/components.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace kernels = tarv::kernels;
using tarv::View;

// Source lines of the function's statements.
enum Line { kDef = 5, kDims = 6, kExpand = 7, kAllX = 8, kAllY = 9, kStack = 10 };

// The boxes of an array of numeric rows, or null where NumPy's own steps
// are needed (other types, subclasses, rows too short to reduce, more axes).
Ref native_boxes(PyObject* polygon) {
  if (!PyArray_CheckExact(polygon)) return Ref();
  PyArrayObject* a = np::arr(polygon);
  const int nd = PyArray_NDIM(a);
  const tarv::DType type = np::dtype(a);
  if ((nd != 1 && nd != 2) || !tarv::is_numeric(type)) return Ref();
  View v = np::view(a);
  if (nd == 1) {
    // One polygon row, seen as (1, k).
    v.ndim = 2;
    v.shape[1] = v.shape[0];
    v.strides[1] = v.strides[0];
    v.shape[0] = 1;
    v.strides[0] = 0;
  }
  if (v.cols() < 2) return Ref();  // NumPy refuses a minimum over no values
  np::Array out = np::empty({v.rows(), 4}, PyArray_TYPE(a));
  tarv::visit_numeric(type, [&]<class T>() { kernels::vertex_boxes<T>(v, out.view); });
  return std::move(out.object);
}

PyObject* vertex_box(Call& c) {
  c.at(kDims);
  Ref polygon = Ref::borrow(c[0]);
  Ref shape = getattr(polygon, "shape");
  const Py_ssize_t dims = PyObject_Length(shape.get());
  if (dims < 0) raise();
  np::ensure();
  if (Ref boxes = native_boxes(polygon.get())) return boxes.release();

  Ref np_ = c.global("np");
  if (dims == 1) {
    c.at(kExpand);
    polygon = call(getattr(np_, "expand_dims"), polygon, 0);
  }
  Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
  c.at(kAllX);
  Ref allx = getitem(polygon, tuple({all, Ref::steal(PySlice_New(obj(0).get(), nullptr, obj(2).get()))}));
  c.at(kAllY);
  Ref ally = getitem(polygon, tuple({all, Ref::steal(PySlice_New(obj(1).get(), nullptr, obj(2).get()))}));
  c.at(kStack);
  auto reduce = [&](const Ref& cols, const char* how) {
    return call_kw(getattr(cols, how), {}, {{"axis", obj(1)}});
  };
  Ref columns = tuple({reduce(allx, "min"), reduce(ally, "min"), reduce(allx, "max"), reduce(ally, "max")});
  return call(getattr(np_, "column_stack"), columns).release();
}

const FunctionDef kVertexBox{"vertex_box", kDef, nullptr, {{"polygon"}},
                             {"allx", "ally", "bounding_box"}, vertex_box};
}  // namespace

TARV_MODULE(vertex_box, "tarv.utils.vertex_box",
            "Polygon coordinates in, rectangles out: one box per polygon row, in x-min, y-min, "
            "x-max, y-max order.",
            {{"len", kDims}}, {Import{"numpy", 2, "np"}, Def{kVertexBox}})
