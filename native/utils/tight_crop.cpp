// An image cut down to the padded bounding box of a region mask.
#include "bridge/numpy.hpp"
#include "kernels/crop.hpp"
#include "ops/region.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace kernels = tarv::kernels;
namespace region = tarv::region;

// First and last entries of the row and column index arrays that
// np.nonzero(np.sum(mask, axis=...))[0] gives; an empty Ref where that
// array is empty.
struct Lines {
  Ref first_row, last_row, first_col, last_col;
};

Ref index_scalar(int64_t i) {
  npy_intp v = static_cast<npy_intp>(i);
  PyArray_Descr* d = PyArray_DescrFromType(NPY_INTP);
  PyObject* s = PyArray_Scalar(&v, d, nullptr);
  Py_DECREF(d);
  return Ref::steal(s);
}

// The indices of the non-zero sums along one axis, through NumPy.
Ref nonzero_sums(Call& c, PyObject* mask, int axis) {
  Ref np_ = c.global("np");
  Ref kwargs = Ref::steal(Py_BuildValue("{s:i}", "axis", axis));
  Ref args = tuple({Ref::borrow(mask)});
  Ref sums = Ref::steal(PyObject_Call(getattr(np_, "sum").get(), args.get(), kwargs.get()));
  return getitem(call(getattr(np_, "nonzero"), sums), 0);
}

// An index array's entry at 0 or -1, or an empty Ref when it has none.
Ref end_of(const Ref& indices, long long at) {
  const Py_ssize_t n = PyObject_Length(indices.get());
  if (n < 0) raise();
  return n == 0 ? Ref() : getitem(indices, at);
}

[[noreturn]] void empty_index(long long at) {
  raisef(PyExc_IndexError, "index %lld is out of bounds for axis 0 with size 0", at);
}

PyObject* tight_crop(Call& c) {
  PyObject* image = c[0];
  PyObject* mask = c[1];
  PyObject* padding = c[2];

  c.at(15);
  region::Size size = region::shape2(mask);
  Lines lines;
  kernels::LineBounds b;
  // An empty mask goes through NumPy's sums: along a side too long for their
  // vector they fail as NumPy fails, and otherwise they are free.
  const bool native = np::is_array(mask) && PyArray_CheckExact(mask) && PyArray_NDIM(np::arr(mask)) == 2 &&
                      PyArray_SIZE(np::arr(mask)) > 0 && kernels::readable(np::dtype(np::arr(mask))) &&
                      kernels::nonzero_line_bounds(np::view(np::arr(mask)), b);
  if (native) {
    if (b.cols) {
      lines.first_col = index_scalar(b.left);
      lines.last_col = index_scalar(b.right);
    }
    if (b.rows) {
      lines.first_row = index_scalar(b.top);
      lines.last_row = index_scalar(b.bottom);
    }
  } else {
    c.at(16);
    Ref non0v = nonzero_sums(c, mask, 0);
    c.at(17);
    Ref non0h = nonzero_sums(c, mask, 1);
    lines.first_row = end_of(non0h, 0);
    lines.last_row = end_of(non0h, -1);
    lines.first_col = end_of(non0v, 0);
    lines.last_col = end_of(non0v, -1);
  }

  Ref zero = obj(0), one = obj(1);
  // The lower bound: first - padding when that is above 0, else 0.
  auto lower = [&](const Ref& first) {
    if (!first) empty_index(0);
    Ref v = sub(first.get(), padding);
    return greater(v.get(), zero.get()) ? v : zero;
  };
  // The upper bound: last + padding + 1 when that is below the side, else the side.
  auto upper = [&](const Ref& last, const Ref& side) {
    if (!last) empty_index(-1);
    Ref v = add(add(last.get(), padding).get(), one.get());
    return compare(v.get(), side.get(), Py_LT) ? v : side;
  };
  c.at(18);
  Ref up = lower(lines.first_row);
  c.at(19);
  Ref down = upper(lines.last_row, size.h);
  c.at(20);
  Ref left = lower(lines.first_col);
  c.at(21);
  Ref right = upper(lines.last_col, size.w);

  c.at(22);
  Ref rows = Ref::steal(PySlice_New(up.get(), down.get(), nullptr));
  Ref cols = Ref::steal(PySlice_New(left.get(), right.get(), nullptr));
  Ref crop = getitem(Ref::borrow(image), tuple({rows, cols}));
  Ref box = list({up, left, sub(down.get(), up.get()), sub(right.get(), left.get())});
  return tuple({crop, box}).release();
}

const FunctionDef kTightCrop{
    "tight_crop", 4,
    "Cut an image down to the bounding box of a region mask, widened by a margin.\n"
    "\n"
    "    image: the picture to cut, its first two axes rows and columns.\n"
    "    mask: a 2-D region mask, non-zero on the region (only read).\n"
    "    padding: the margin in pixels kept on each of the four sides; the box\n"
    "        stops at the mask's edges.\n"
    "\n"
    "    Returns (crop, [top, left, height, width]): the crop is a view of the\n"
    "    image's rows top to top + height and columns left to left + width.\n",
    {{"image"}, {"mask"}, {"padding"}},
    {"h", "w", "non0v", "non0h", "up", "down", "left", "right"},
    tight_crop};
}  // namespace

TARV_MODULE(tight_crop, "tarv.utils.tight_crop",
            "Crop box of a region: an image cut to the padded bounding box of a region mask.",
            {}, {Import{"numpy", 1, "np"}, Def{kTightCrop}})
