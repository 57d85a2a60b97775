// Repair of a class mask spoilt by compression or interpolation: each class
// keeps its largest region, closed; undersized classes and stray values give
// way to the background.
#include <optional>

#include "bridge/cv2.hpp"
#include "kernels/components.hpp"
#include "kernels/pixels.hpp"
#include "ops/tilt.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;
namespace kernels = tarv::kernels;
using tarv::View;

// Source lines of the function's statements.
enum Line {
  kDef = 6, kResolve = 30, kUnique = 31, kHasBg = 32, kRemoveBg = 33, kPadH = 34, kPadW = 35,
  kKernel = 36, kNewMask = 37, kThreshNone = 38, kThresh = 40, kLoop = 41, kZeros = 42, kClassImage = 43,
  kLabel = 44, kPairs = 45, kAny = 46, kLargest = 47, kBelow = 48, kKeep = 50, kPad = 51, kKernelShape = 52,
  kDilate = 54, kErode = 55, kDilate3 = 57, kErode3 = 58, kCut = 59, kPaint = 60
};

// What every class shares: the mask, the border and kernel, the result and
// the threshold.
struct Setup {
  Ref mask;
  Ref pad_h, pad_w;
  Ref kernel;
  Ref new_mask;
  Ref thresh;
};

// `area < deleteThresh`, area being the component's entry in the statistics.
bool below(PyObject* stats, const kernels::Component& best, PyObject* thresh) {
  if (PyLong_CheckExact(thresh)) {
    int overflow = 0;
    const long long t = PyLong_AsLongLongAndOverflow(thresh, &overflow);
    if (t == -1 && PyErr_Occurred()) raise();
    return overflow ? overflow > 0 : best.area < t;
  }
  if (PyFloat_CheckExact(thresh)) return static_cast<double>(best.area) < PyFloat_AS_DOUBLE(thresh);
  Ref area = getitem(getitem(stats, static_cast<long long>(best.label)), -1LL);
  return truth(Ref::steal(PyObject_RichCompare(area.get(), thresh, Py_LT)));
}

// The largest component of a labelling result (num_labels, labels, stats,
// centroids), with its labels and statistics.
struct Labelling {
  Ref labels, stats;
  View labels_view, stats_view;
  kernels::Component best;  // label 0: the class has no pixel
};

Labelling label(Call& c, const Ref& image) {
  c.at(kLabel);
  tarv::tilt::require_readable(c, image.get(), true, "connectedComponentsWithStats");
  Ref result = cv2::call_kw(c, "connectedComponentsWithStats", {image}, {{"connectivity", obj(4)}});
  Ref parts[4];
  unpack(result.get(), parts, 4);
  Labelling l;
  l.labels = parts[1];
  l.stats = parts[2];
  c.at(kPairs);
  PyArrayObject* labels = np::require_array(l.labels.get(), "the labels");
  PyArrayObject* stats = np::require_array(l.stats.get(), "the region statistics");
  if (PyArray_NDIM(stats) != 2 || PyArray_DIM(stats, 1) < 5 || np::dtype(stats) != tarv::DType::Int32 ||
      PyArray_NDIM(labels) != 2 || np::dtype(labels) != tarv::DType::Int32)
    raise(PyExc_ValueError, "cv2.connectedComponentsWithStats gave a labelling of an unexpected form");
  l.labels_view = np::view(labels);
  l.stats_view = np::view(stats);
  if (!kernels::components_inside(l.stats_view, l.labels_view))
    raise(PyExc_ValueError, "cv2.connectedComponentsWithStats gave a region outside its image");
  l.best = kernels::largest_component(l.stats_view, l.labels_view);
  return l;
}

// The closing of a 0/1 image by the kernel: a dilation, then an erosion by the
// mirrored kernel, so that the region is never displaced; an empty kernel
// stands for OpenCV's 3 x 3 rectangle about its centre.
Ref close(Call& c, const Ref& image, const Ref& kernel, long long kh, long long kw) {
  if (kh * kw > 0) {
    c.at(kDilate);
    Ref dilated = cv2::call_kw(c, "dilate", {image, kernel}, {{"anchor", tuple({obj(kw / 2), obj(kh / 2)})}});
    c.at(kErode);
    return cv2::call_kw(c, "erode", {dilated, kernel},
                        {{"anchor", tuple({obj(kw - 1 - kw / 2), obj(kh - 1 - kh / 2)})}});
  }
  c.at(kDilate3);
  Ref dilated = cv2::call(c, "dilate", image, kernel);
  c.at(kErode3);
  return cv2::call(c, "erode", dilated, kernel);
}

// One class through NumPy and OpenCV, step by step: any mask, any class value.
void repair_class(Call& c, const Setup& s, PyObject* class_num) {
  Ref np_ = c.global("np");
  c.at(kZeros);
  Ref mask_tmp = call(getattr(np_, "zeros_like"), s.mask);
  c.at(kClassImage);
  setitem(mask_tmp.get(), Ref::steal(PyObject_RichCompare(s.mask.get(), class_num, Py_EQ)).get(), obj(1).get());
  Labelling l = label(c, mask_tmp);
  c.at(kAny);
  if (l.best.label != 0) {
    c.at(kBelow);
    if (below(l.stats.get(), l.best, s.thresh.get())) return;
    c.at(kKeep);
    Ref other = Ref::steal(PyObject_RichCompare(l.labels.get(), obj(l.best.label).get(), Py_NE));
    setitem(mask_tmp.get(), other.get(), obj(0).get());
  }
  c.at(kPad);
  Ref widths = tuple({tuple({s.pad_h, s.pad_h}), tuple({s.pad_w, s.pad_w})});
  mask_tmp = call_kw(getattr(np_, "pad"), {mask_tmp, widths, obj("constant")}, {{"constant_values", obj(0)}});
  c.at(kKernelShape);
  Ref k[2];
  unpack(getattr(s.kernel, "shape").get(), k, 2);
  mask_tmp = close(c, mask_tmp, s.kernel, as_long(k[0].get()), as_long(k[1].get()));
  c.at(kCut);
  Ref shape = getattr(s.mask, "shape");
  Ref rows = Ref::steal(PySlice_New(s.pad_h.get(), add(s.pad_h.get(), getitem(shape, 0LL).get()).get(), nullptr));
  Ref cols = Ref::steal(PySlice_New(s.pad_w.get(), add(s.pad_w.get(), getitem(shape, 1LL).get()).get(), nullptr));
  mask_tmp = getitem(mask_tmp, tuple({rows, cols}));
  c.at(kPaint);
  Ref where = Ref::steal(PyObject_RichCompare(mask_tmp.get(), obj(1).get(), Py_EQ));
  setitem(s.new_mask.get(), where.get(), class_num);
}

// The 8-bit value a class value selects in a uint8 mask: the value it equals,
// -1 when it equals none; nullopt for values other than plain numbers.
std::optional<int> byte_value(PyObject* v) {
  Ref integer;
  if (PyLong_CheckExact(v) || PyBool_Check(v)) {
    integer = Ref::borrow(v);
  } else if (PyArray_IsScalar(v, Bool)) {
    return truth(v) ? 1 : 0;
  } else if (PyArray_IsScalar(v, Integer)) {
    integer = Ref::steal(PyNumber_Index(v));
  } else if (PyFloat_CheckExact(v) || PyArray_IsScalar(v, Half) || PyArray_IsScalar(v, Float) ||
             PyArray_IsScalar(v, Double)) {
    const double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) raise();
    return d >= 0 && d <= 255 && d == static_cast<double>(static_cast<int>(d)) ? static_cast<int>(d) : -1;
  } else {
    return std::nullopt;
  }
  int overflow = 0;
  const long long i = PyLong_AsLongLongAndOverflow(integer.get(), &overflow);
  if (i == -1 && PyErr_Occurred()) raise();
  return !overflow && i >= 0 && i <= 255 ? static_cast<int>(i) : -1;
}

// The repair of a two-dimensional uint8 mask: the class images, the component
// kept and its closing are made natively; the labelling and the morphology are
// OpenCV's, the closing done over the component's neighbourhood only.
class ByteRepair {
 public:
  ByteRepair(const Setup& s, const std::vector<kernels::ValueBox<uint8_t>>& values, long long pad_h,
             long long pad_w)
      : s_(s), mask_(np::view(np::arr(s.mask))), ph_(pad_h), pw_(pad_w) {
    for (auto& vb : values) boxes_[vb.value] = vb.box;
    const Ref& nm = s.new_mask;
    if (PyArray_CheckExact(nm.get())) {
      const View v = np::view(np::arr(nm));
      paint_ = v.ndim == 2 && v.rows() == mask_.rows() && v.cols() == mask_.cols() && tarv::is_numeric(v.type) &&
               v.type != tarv::DType::Int8;
      if (paint_) out_ = v;
    }
  }

  // Repairs class value `v` natively; false when it has to go the general way.
  bool repair(Call& c, PyObject* class_num) {
    if (!paint_) return false;
    // A value no pixel can equal still goes the general way: NumPy may refuse
    // it even for painting no pixel.
    std::optional<int> v = byte_value(class_num);
    if (!v || *v < 0) return false;
    c.at(kZeros);
    const kernels::Box& b = boxes_[*v];
    if (b.empty()) return true;  // no pixel of the class: nothing painted
    c.at(kClassImage);
    np::Array image = np::empty({b.rows(), b.cols()}, NPY_UBYTE);
    kernels::class_image<uint8_t>(mask_, b, static_cast<uint8_t>(*v), image.view);
    Labelling l = label(c, image.object);
    if (l.best.label == 0) return true;
    c.at(kBelow);
    if (below(l.stats.get(), l.best, s_.thresh.get())) return true;
    // The component's neighbourhood in the bordered image: the closing moves
    // nothing farther than twice the kernel's extent.
    c.at(kPad);
    const long long kh = ph_ * pw_ > 0 ? ph_ : 3, kw = ph_ * pw_ > 0 ? pw_ : 3;
    const long long rows = mask_.rows() + 2 * ph_, cols = mask_.cols() + 2 * pw_;
    const long long top = b.r0 + l.best.top + ph_, left = b.c0 + l.best.left + pw_;
    const long long r0 = std::max(0LL, top - 2 * kh), r1 = std::min(rows - 1, top + l.best.height - 1 + 2 * kh);
    const long long c0 = std::max(0LL, left - 2 * kw), c1 = std::min(cols - 1, left + l.best.width - 1 + 2 * kw);
    np::Array near = np::zeros({r1 - r0 + 1, c1 - c0 + 1}, NPY_UBYTE);
    kernels::component_image(l.labels_view, l.best, near.view, b.r0 + ph_ - r0, b.c0 + pw_ - c0);
    np::Array closed = np::wrap(close(c, near.object, s_.kernel, ph_, pw_), "the closed region");
    if (closed.view.ndim != 2 || closed.view.rows() != near.view.rows() || closed.view.cols() != near.view.cols() ||
        closed.view.type != tarv::DType::UInt8)
      raise(PyExc_ValueError, "the morphology gave an image of another form");
    c.at(kPaint);
    tarv::visit_numeric(out_.type, [&]<class T>() {
      kernels::paint_ones<T>(out_, closed.view, r0 - ph_, c0 - pw_, static_cast<T>(*v));
    });
    return true;
  }

 private:
  const Setup& s_;
  View mask_;
  long long ph_, pw_;
  kernels::Box boxes_[256];
  bool paint_ = false;
  View out_;
};

PyObject* label_scrub(Call& c) {
  PyObject* mask = c[0];
  Ref class_list = Ref::borrow(c[1]);
  PyObject* bg_mask = c[2];
  Ref delete_thresh = Ref::borrow(c[3]);
  np::ensure();
  const bool bytes = PyArray_CheckExact(mask) && PyArray_NDIM(np::arr(mask)) == 2 &&
                     PyArray_TYPE(np::arr(mask)) == NPY_UBYTE && PyArray_SIZE(np::arr(mask)) > 0;
  Ref np_ = c.global("np");
  Setup s;
  s.mask = Ref::borrow(mask);
  // The values of an 8-bit mask and where they lie, found once.
  std::vector<kernels::ValueBox<uint8_t>> values;
  if (bytes) values = kernels::value_boxes<uint8_t>(np::view(np::arr(mask)));

  c.at(kResolve);
  if (class_list.is_none()) {
    c.at(kUnique);
    if (bytes) {
      class_list = Ref::steal(PyList_New(0));
      PyArray_Descr* descr = PyArray_DESCR(np::arr(mask));
      for (const auto& vb : values) {
        uint8_t v = vb.value;
        check(PyList_Append(class_list.get(), Ref::steal(PyArray_Scalar(&v, descr, nullptr)).get()));
      }
    } else {
      class_list = call(c.builtin("list"), call(getattr(np_, "unique"), s.mask));
    }
    c.at(kHasBg);
    if (contains(class_list.get(), bg_mask)) {
      c.at(kRemoveBg);
      call_method(class_list.get(), "remove", bg_mask);
    }
  }
  long long pad_h = 0, pad_w = 0;
  if (bytes) {
    pad_h = PyArray_DIM(np::arr(mask), 0) / 80;
    pad_w = PyArray_DIM(np::arr(mask), 1) / 80;
    s.pad_h = obj(pad_h);
    s.pad_w = obj(pad_w);
    np::Array kernel = np::empty({pad_h, pad_w}, NPY_UBYTE);
    if (pad_h * pad_w > 0) kernels::fill(kernel.view, 1);
    s.kernel = kernel.object;
  } else {
    c.at(kPadH);
    s.pad_h = floordiv(getitem(getattr(s.mask, "shape"), 0LL).get(), obj(80).get());
    c.at(kPadW);
    s.pad_w = floordiv(getitem(getattr(s.mask, "shape"), 1LL).get(), obj(80).get());
    c.at(kKernel);
    s.kernel = call(getattr(np_, "ones"), tuple({s.pad_h, s.pad_w}), getattr(np_, "uint8"));
  }
  c.at(kNewMask);
  long long bg = -1;
  if (bytes && PyLong_CheckExact(bg_mask)) {
    int overflow = 0;
    bg = PyLong_AsLongLongAndOverflow(bg_mask, &overflow);
    if (bg == -1 && PyErr_Occurred()) raise();
    if (overflow || bg > 255) bg = -1;
  }
  if (bg >= 0) {
    PyArray_Descr* descr = PyArray_DescrFromType(NPY_UBYTE);
    np::Array out = np::wrap(
        Ref::steal(PyArray_NewLikeArray(np::arr(mask), NPY_KEEPORDER, descr, 0)), "the repaired mask");
    kernels::fill(out.view, static_cast<uint8_t>(bg));
    s.new_mask = out.object;
  } else {
    s.new_mask = mul(call(getattr(np_, "ones_like"), s.mask).get(), bg_mask);
  }
  c.at(kThreshNone);
  if (delete_thresh.is_none()) delete_thresh = obj(0);
  c.at(kThresh);
  s.thresh = mul(mul(delete_thresh.get(), delete_thresh.get()).get(), getattr(s.mask, "size").get());

  std::optional<ByteRepair> native;
  if (bytes) native.emplace(s, values, pad_h, pad_w);
  c.at(kLoop);
  Ref classes = Ref::steal(PyObject_GetIter(class_list.get()));
  while (PyObject* raw = PyIter_Next(classes.get())) {
    Ref class_num = Ref::steal(raw);
    if (!native || !native->repair(c, class_num.get())) repair_class(c, s, class_num.get());
    c.at(kLoop);
  }
  if (PyErr_Occurred()) raise();
  return s.new_mask.release();
}

const FunctionDef kLabelScrub{
    "label_scrub", kDef,
    "Repair a class mask contaminated by image compression or interpolation.\n"
    "\n"
    "Lossy compression and interpolation leave redundant dots and lines and\n"
    "unexpected pixel values in a class mask. Each class keeps only its largest\n"
    "connected region (pixels joined through an edge), whose small gaps and\n"
    "notches are closed by a rectangle of 1/80 of the mask's height and width; a\n"
    "class whose largest region is below the size threshold is deleted, and\n"
    "every other pixel becomes the background value.\n"
    "\n"
    "    mask: the (height, width) 8-bit class mask to repair; it is not changed.\n"
    "    class_list: the classes to restore, in order (a later class is painted\n"
    "        over an earlier one where their regions meet); None: every value of\n"
    "        the mask except bg_mask.\n"
    "    bg_mask: the background value of the repaired mask.\n"
    "    delete_thresh: None (no class is deleted) or a fraction of the mask's\n"
    "        side: a class whose largest region has fewer than\n"
    "        delete_thresh ** 2 * mask.size pixels is deleted.\n"
    "\n"
    "    Returns the repaired mask, a new array of the mask's shape.\n",
    {{"mask"}, {"class_list", None}, {"bg_mask", 0}, {"delete_thresh", None}},
    {"pad_h", "pad_w", "kernel", "new_mask", "deleteThresh", "class_num", "mask_tmp", "num_labels", "labels",
     "stats", "centroids", "maxnum", "kh", "kw"},
    label_scrub};
}  // namespace

TARV_MODULE(label_scrub, "tarv.core.label_scrub",
            "Class-mask repair: each class's largest region kept and closed, stray values removed.",
            {{"list", kUnique}, {"enumerate", kPairs}, {"len", kAny}, {"sorted", kLargest}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Def{kLabelScrub}})
