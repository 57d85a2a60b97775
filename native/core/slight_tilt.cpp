// Turn a data record by a small angle: image, class mask and polygons, with
// optional boxes of the turned labels.
#include "bridge/cv2.hpp"
#include "bridge/draw.hpp"
#include "kernels/tilt.hpp"
#include "ops/tilt.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
using tarv::tilt::has_key;
using tarv::tilt::RecordWrites;

// Rotates a record's labels and image with one shared 2x3 matrix, so that they stay aligned. A
// random gate picks between skipped(), which at most adds boxes to the unturned record, and the
// turn, which resolves the angle, warps the image and mask through OpenCV and maps the polygon
// points natively or, where that declines, through NumPy. Both paths write through a RecordWrites
// object that has to be committed. Mask boxes are computed from the record itself, so the turned
// mask is stored before they are requested, and polygon boxes are written last because they take
// precedence.
constexpr const char* kNoLabel = "No type of label is found, it should either be keypoints, mask or both";
constexpr const char* kWrongAngleType =
    "Wrong data type of angle, it should be a integer in (0,45) or a (min,max) tuple/list.";

// Source lines of the function's statements.
enum Line {
  // These values are passed to c.at(), and the last one set is the line a failing call reports, so
  // each is set before the step it stands for. The kSkip values serve the path that does not turn
  // the record.
  kDef = 8, kCheck = 55, kRaiseLabel = 56, kGate = 57, kSkipBbox = 58, kSkipHasMask = 59, kSkipBlob = 60,
  kSkipHasKp = 61, kSkipVertex = 62, kSkipIndex = 63, kSkipSetBox = 64, kSkipReturn = 65, kImage = 66,
  kAngleNone = 67, kNoAngle = 68, kIsInt = 69, kBelow45 = 70, kAbove45 = 72, kIsSeq = 74, kBoundary = 75,
  kRaiseBoundary = 76, kDraw = 77, kRaiseType = 79, kShape = 80, kCentre = 81, kMatrix = 82, kWarp = 83,
  kSetImage = 84, kHasMask = 85, kWarpMask = 86, kSetMask = 87, kMaskBbox = 88, kBlob = 89, kHasKp = 90,
  kPoints = 91, kOriShape = 92, kA = 93, kB = 94, kTranspose = 95, kPairs = 96, kDot = 97, kClipX = 98,
  kClipY = 99, kCast = 100, kSetKp = 101, kPolyBbox = 102, kVertex = 103, kSetPolyBox = 104, kPolyIndex = 105,
  kReturn = 106
};

// The comparison is made on Python objects, so an integer too large for a C long, such as 10**30,
// is still compared correctly and clamped instead of overflowing.
bool less(PyObject* a, long v) { return truth(Ref::steal(PyObject_RichCompare(a, obj(v).get(), Py_LT))); }
bool more(PyObject* a, long v) { return truth(Ref::steal(PyObject_RichCompare(a, obj(v).get(), Py_GT))); }

// A null bound stands for None: slice(nullptr, 2) is [:2] and slice(nullptr, nullptr) is [:].
Ref slice(PyObject* start, PyObject* stop) { return Ref::steal(PySlice_New(start, stop, nullptr)); }

// The keypoints through the matrix by NumPy's own steps.
Ref keypoints_by_numpy(Call& c, const Ref& points, const Ref& ori_shape, const Ref& M, const Ref& w,
                       const Ref& h) {
  Ref np_ = c.global("np");
  Ref all = slice(nullptr, nullptr);
  c.at(kA);
  Ref a = getitem(M, tuple({all, slice(nullptr, obj(2).get())}));
  c.at(kB);
  Ref shift = getitem(M, tuple({all, slice(obj(2).get(), nullptr)}));
  // M[:, 2:] is a 2x1 column; as a 1x2 row it broadcasts over all the point rows in the addition
  // below.
  Ref b = call(getattr(np_, "reshape"), shift, tuple({obj(1), obj(2)}));
  c.at(kTranspose);
  // Points are rows here, so the matrix part is transposed: row times A-transposed equals A times
  // the column. With matrix rows (0, 1, 5) and (-1, 0, 7), the point (2, 3) gives (3, -2), and the
  // shift (5, 7) makes it (8, 5).
  a = call(getattr(np_, "transpose"), a);
  c.at(kPairs);
  // Whatever the array's shape, its values are read as consecutive x, y pairs; an odd number of
  // values makes this reshape fail.
  Ref pairs = call(getattr(np_, "reshape"), points, tuple({obj(-1), obj(2)}));
  c.at(kDot);
  pairs = add(call(getattr(np_, "dot"), pairs, a).get(), b.get());
  auto clip = [&](long column, const Ref& limit) {
    Ref key = tuple({all, obj(column)});
    Ref clipped = call_kw(getattr(np_, "clip"), {getitem(pairs, key)}, {{"a_min", obj(0)}, {"a_max", limit}});
    // The clipped column is a new array and has to be written back into pairs. The limits
    // themselves are allowed values, so x may equal the width and y the height.
    setitem(pairs.get(), key.get(), clipped.get());
  };
  c.at(kClipX);
  clip(0, w);
  c.at(kClipY);
  clip(1, h);
  c.at(kCast);
  // The cast drops the fraction, and since the clip has removed negatives this rounds down: 12.9
  // becomes 12. The reshape first restores the caller's layout.
  return call_method(call(getattr(np_, "reshape"), pairs, ori_shape).get(), "astype", getattr(np_, "int32"));
}

// The keypoints through the matrix, natively for arrays of plain numbers;
// null where NumPy's own steps decide (other arrays, odd counts, NaN, or a
// value that the product's rounding could move across an integer).
Ref keypoints_natively(const Ref& points, const Ref& M, const Ref& w, const Ref& h) {
  // Exact types only, because a subclass of ndarray or int may define its own arithmetic, which
  // the native pass would bypass.
  if (!PyArray_CheckExact(points.get()) || !PyArray_CheckExact(M.get()) || !PyLong_CheckExact(w.get()) ||
      !PyLong_CheckExact(h.get()))
    return Ref();
  PyArrayObject* p = np::arr(points);
  PyArrayObject* m = np::arr(M);
  const char kind = PyArray_DESCR(p)->kind;
  // Items wider than 8 bytes are left to NumPy because the native pass computes in double. An odd
  // count also goes there, so that its reshape raises the error.
  if (!(kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') || PyArray_ITEMSIZE(p) > 8 ||
      PyArray_SIZE(p) % 2 != 0)
    return Ref();
  if (PyArray_NDIM(m) != 2 || PyArray_DIM(m, 0) != 2 || PyArray_DIM(m, 1) != 3 ||
      np::dtype(m) != tarv::DType::Float64)
    return Ref();
  const tarv::View mv = np::view(m);
  double matrix[6];
  // The matrix is flattened row by row, two rows of three: the y shift at (1, 2) lands at index 3
  // * 1 + 2 = 5.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) matrix[3 * i + j] = mv.get<double>(i, j);
  const double width = static_cast<double>(as_long(w.get())), height = static_cast<double>(as_long(h.get()));
  // The kernel walks a plain double buffer, so the points are converted first; pairs has to stay
  // alive until the kernel returns.
  np::Array pairs = np::contiguous(p, NPY_DOUBLE);
  Ref out = Ref::steal(PyArray_SimpleNew(PyArray_NDIM(p), PyArray_DIMS(p), NPY_INT));
  // The count passed is of points, not values: an array of shape (3, 8) holds 24 values and so 12
  // points. When the kernel declines, the partly filled output is dropped and the caller starts
  // again from the untouched input.
  const bool done =
      kernels::turn_points(static_cast<const double*>(PyArray_DATA(pairs.get())), PyArray_SIZE(p) / 2, matrix,
                           width, height, static_cast<int32_t*>(PyArray_DATA(np::arr(out))));
  return done ? out : Ref();
}

// Boxes and the entry stored beside them under "bbox_index".
struct Boxes {
  // A null bbox means that no boxes were computed; the writers test it before storing either
  // entry, so the two members are filled together.
  Ref bbox, index;
};
// The caller passes both line numbers because the same two steps sit at different source lines on
// the skipped and the turned path.
Boxes polygon_boxes(Call& c, const Ref& points, int box_line, int index_line) {
  c.at(box_line);
  Ref bbox = call(c.global("vertex_box"), points);
  c.at(index_line);
  // The index entry is built from the number of boxes alone. A negative length means that Python
  // has already set an exception, which raise() passes on.
  const Py_ssize_t n = PyObject_Length(bbox.get());
  if (n < 0) raise();
  return {bbox, tarv::tilt::box_indices(n)};
}

// Boxes of the mask's regions: blob_bounds(data, bg_mask) unpacked.
Boxes mask_boxes(Call& c, PyObject* data, PyObject* bg_mask) {
  // The whole record is handed over, not the mask, so the boxes describe whatever "mask" holds at
  // this moment. The caller sets the line beforehand.
  Ref result = call(c.global("blob_bounds"), data, bg_mask);
  Boxes b;
  tarv::tilt::unpack2(result.get(), b.bbox, b.index);
  return b;
}

// Handles a record that the gate left unturned. Without use_bbox it comes back unchanged;
// otherwise boxes of its present labels are added, so that later steps find the same keys whether
// or not the turn happened.
PyObject* skipped(Call& c, PyObject* data, PyObject* bg_mask, PyObject* use_bbox) {
  c.at(kSkipBbox);
  if (truth(use_bbox)) {
    // Everything is found before anything is written.
    Boxes from_mask, from_polygons;
    c.at(kSkipHasMask);
    if (has_key(data, "mask")) {
      c.at(kSkipBlob);
      from_mask = mask_boxes(c, data, bg_mask);
    }
    c.at(kSkipHasKp);
    if (has_key(data, "keypoints")) {
      c.at(kSkipVertex);
      from_polygons = polygon_boxes(c, getitem(data, "keypoints"), kSkipVertex, kSkipIndex);
    }
    RecordWrites writes(data);
    if (from_mask.bbox) {
      c.at(kSkipBlob);
      writes.set("bbox", from_mask.bbox);
      writes.set("bbox_index", from_mask.index);
    }
    // These writes follow the mask's on purpose: in a record with both label types, the polygon
    // boxes and their row indices replace the mask boxes under the same two keys.
    if (from_polygons.bbox) {
      c.at(kSkipIndex);
      writes.set("bbox_index", from_polygons.index);
      c.at(kSkipSetBox);
      writes.set("bbox", from_polygons.bbox);
    }
    writes.commit();
  }
  c.at(kSkipReturn);
  return Ref::borrow(data).release();
}

// The angle: an integer clamped to -45 ... 45, or one drawn between the
// clamped bounds of a list or tuple.
Ref resolve_angle(Call& c, Ref angle) {
  c.at(kAngleNone);
  // None is tested ahead of the type checks so that it gets its own message instead of the
  // wrong-type one.
  if (angle.is_none()) {
    c.at(kNoAngle);
    raise(PyExc_Exception, "No angle found.");
  }
  c.at(kIsInt);
  // Python's bool is a subclass of int, so True and False pass here and are returned as they are;
  // slight_tilt turns them into numbers before calling OpenCV.
  if (isinstance(angle.get(), c.builtin("int"))) {
    c.at(kBelow45);
    if (less(angle.get(), -45)) return obj(-45);
    c.at(kAbove45);
    if (more(angle.get(), 45)) return obj(45);
    return angle;
  }
  c.at(kIsSeq);
  if (!isinstance(angle.get(), c.builtin("list")) && !isinstance(angle.get(), c.builtin("tuple"))) {
    c.at(kRaiseType);
    raise(PyExc_Exception, kWrongAngleType);
  }
  c.at(kBoundary);
  const Py_ssize_t n = PyObject_Length(angle.get());
  if (n < 0) raise();
  // The length test comes first, so element 1 is read only when it exists. Reversed bounds such as
  // (10, -10) are refused, while equal bounds such as (5, 5) are accepted. Values beyond the
  // second are ignored.
  if (n < 2 || greater(getitem(angle, 0LL).get(), getitem(angle, 1LL).get())) {
    c.at(kRaiseBoundary);
    raise(PyExc_Exception, "Wrong angle boundary.");
  }
  c.at(kDraw);
  PyObject* max = c.builtin("max");
  PyObject* min = c.builtin("min");
  // Both bounds are clamped on both sides, which keeps low from passing high even if the range
  // lies wholly outside: (-60, 10) becomes -45 to 10, and (50, 80) becomes 45 to 45.
  Ref low = call(min, call(max, getitem(angle, 0LL), -45), 45);
  Ref high = call(max, call(min, getitem(angle, 1LL), 45), -45);
  return draw::randint(c, low, high);
}

PyObject* slight_tilt(Call& c) {
  PyObject* data = c[0];
  PyObject* prob = c[2];
  PyObject* bg_mask = c[3];
  PyObject* use_bbox = c[4];

  c.at(kCheck);
  // This comes before the random gate, so a record without labels fails on every call and not just
  // when the draw selects it.
  if (!has_key(data, "mask") && !has_key(data, "keypoints")) {
    c.at(kRaiseLabel);
    raise(PyExc_Exception, kNoLabel);
  }
  c.at(kGate);
  // The gate's draw comes before the angle's, and a skipped record makes no angle draw; changing
  // this order would change the results of a seeded run. With prob 1.0 the draw, which stays below
  // 1, cannot exceed it, so the turn is certain.
  if (greater(draw::random(c).get(), prob)) return skipped(c, data, bg_mask, use_bbox);

  // The turn. "image" and "mask" are stored as soon as they are turned
  // (blob_bounds reads them from the record); the rest is written once all
  // is found, and a failure takes every write back.
  RecordWrites writes(data);
  c.at(kImage);
  Ref image = getitem(data, "image");
  Ref angle = resolve_angle(c, Ref::borrow(c[1]));
  c.at(kShape);
  Ref hw[3];
  // The shape is unpacked into exactly three values, height, width and channels, so the image
  // needs a channel axis.
  unpack(getattr(image, "shape").get(), hw, 3);
  const Ref h = hw[0], w = hw[1];
  c.at(kCentre);
  // The shape lists height first but OpenCV takes points as x, y, so the order is swapped. An
  // image 480 high and 640 wide gives (320.0, 240.0).
  Ref centre = tuple({truediv(w.get(), obj(2).get()), truediv(h.get(), obj(2).get())});
  c.at(kMatrix);
  // True and False turn like 1 and 0 (cv2 takes no bool for a double).
  if (PyBool_Check(angle.get())) angle = obj(angle.is(Py_True) ? 1 : 0);
  Ref M = cv2::call(c, "getRotationMatrix2D", centre, angle, 1.0);
  c.at(kWarp);
  // The output keeps the input's size, so parts of the picture turned past its edges are cut off.
  Ref size = tuple({w, h});
  tarv::tilt::require_readable(c, image.get(), false, "warpAffine");
  Ref turned = cv2::call(c, "warpAffine", image, M, size);
  c.at(kSetImage);
  writes.set("image", turned);

  Boxes from_mask, from_polygons;
  c.at(kHasMask);
  if (has_key(data, "mask")) {
    c.at(kWarpMask);
    Ref mask = getitem(data, "mask");
    tarv::tilt::require_readable(c, mask.get(), false, "warpAffine");
    // Nearest-neighbour sampling is required for class values: interpolating between classes 1 and
    // 3 could produce 2, a class that is not there. The border value keeps uncovered corners from
    // turning into a class when bg_mask is not 0.
    Ref turned_mask = cv2::call_kw(c, "warpAffine", {mask, M, size},
                                   {{"flags", cv2::attr(c, "INTER_NEAREST")},
                                    {"borderMode", cv2::attr(c, "BORDER_CONSTANT")},
                                    {"borderValue", Ref::borrow(bg_mask)}});
    c.at(kSetMask);
    writes.set("mask", turned_mask);
    c.at(kMaskBbox);
    if (truth(use_bbox)) {
      c.at(kBlob);
      from_mask = mask_boxes(c, data, bg_mask);
    }
  }
  Ref keypoints;
  c.at(kHasKp);
  if (has_key(data, "keypoints")) {
    c.at(kPoints);
    Ref points = getitem(data, "keypoints");
    c.at(kOriShape);
    Ref ori_shape = getattr(points, "shape");
    np::ensure();
    keypoints = keypoints_natively(points, M, w, h);
    // Null from the native pass means that it declined, not that it failed, so the same untouched
    // points go through NumPy.
    if (!keypoints) keypoints = keypoints_by_numpy(c, points, ori_shape, M, w, h);
    c.at(kPolyBbox);
    // The boxes are taken from the turned and clipped points, before these are stored in the
    // record.
    if (truth(use_bbox)) from_polygons = polygon_boxes(c, keypoints, kVertex, kPolyIndex);
  }

  if (from_mask.bbox) {
    c.at(kBlob);
    writes.set("bbox", from_mask.bbox);
    writes.set("bbox_index", from_mask.index);
  }
  if (keypoints) {
    c.at(kSetKp);
    writes.set("keypoints", keypoints);
  }
  // Written after the mask boxes so that polygon boxes win when the record has both kinds of
  // label.
  if (from_polygons.bbox) {
    c.at(kSetPolyBox);
    writes.set("bbox", from_polygons.bbox);
    c.at(kPolyIndex);
    writes.set("bbox_index", from_polygons.index);
  }
  writes.commit();
  c.at(kReturn);
  return Ref::borrow(data).release();
}

// data and angle have no default, so a call must supply both; the order of the parameters matches
// the c[0] to c[4] reads.
const FunctionDef kSlightTilt{
    "slight_tilt", kDef,
    "Turn a data record by a small angle about the image centre.\n"
    "\n"
    "The image is turned with bilinear interpolation, the class mask with\n"
    "nearest-neighbour interpolation (it keeps only its own values, and the corners\n"
    "the turn uncovers take bg_mask), and the polygons go through the same matrix,\n"
    "limited to the picture. Boxes of the turned labels can be added.\n"
    "\n"
    "Parameters\n"
    "----------\n"
    "data : dict\n"
    "    The data record: \"image\" and \"mask\" and/or \"keypoints\".\n"
    "angle : int or (int, int)\n"
    "    The angle in degrees, counter-clockwise on screen; a list or tuple\n"
    "    (min, max) draws a whole-degree angle between its bounds, both included.\n"
    "prob : float, optional\n"
    "    Probability of turning the record (default 0.5).\n"
    "bg_mask : int, optional\n"
    "    Background value of the class mask: it fills the uncovered corners of\n"
    "    the mask, and its pixels give no mask box (default 0).\n"
    "use_bbox : bool, optional\n"
    "    Add \"bbox\" and \"bbox_index\" (default False): the boxes of the polygons\n"
    "    and their row indices, or, for a record with a mask only, the boxes of\n"
    "    the mask's regions and their classes. A record that is not turned\n"
    "    still gains the boxes of its labels.\n"
    "\n"
    "Returns\n"
    "-------\n"
    "dict\n"
    "    The same record; \"image\", \"mask\" and \"keypoints\" are new arrays.\n"
    "\n"
    "Notes\n"
    "-----\n"
    "The angle never exceeds 45 degrees either way: a larger angle, or a larger\n"
    "bound of a range, counts as 45 (or -45).\n"
    "\n"
    "Mask boxes come from tarv.utils.blob_bounds: one box per connected region of\n"
    "each class other than bg_mask, so a small object may be lost in the turn and\n"
    "an occluded instance split into several boxes.\n"
    "\n"
    "A call that fails leaves the record as it was.\n"
    "\n"
    "Examples\n"
    "--------\n"
    ">>> import numpy as np, tarv\n"
    ">>> data = {\"image\": np.zeros((64, 64, 3), np.uint8), \"mask\": np.zeros((64, 64), np.uint8)}\n"
    ">>> tarv.slight_tilt(data, (-10, 10), prob=1.0) is data\n"
    "True\n",
    {{"data"}, {"angle"}, {"prob", 0.5}, {"bg_mask", 0}, {"use_bbox", Bool::False}},
    {"bbox", "i", "image", "h", "w", "_", "cx", "cy", "M", "mask", "points", "ori_shape", "a", "b"},
    slight_tilt};
}  // namespace

// vertex_box and blob_bounds become globals of the module here, under the names that polygon_boxes
// and mask_boxes look up at call time.
TARV_MODULE(slight_tilt, "tarv.core.slight_tilt", "Small-angle rotation of a data record.",
            {{"Exception", kRaiseLabel}, {"range", kSkipIndex}, {"len", kSkipIndex}, {"isinstance", kIsInt},
             {"int", kIsInt}, {"list", kIsSeq}, {"tuple", kIsSeq}, {"max", kDraw}, {"min", kDraw}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"},
             FromImport{"..utils.vertex_box", {"vertex_box"}, 4},
             FromImport{"..utils.blob_bounds", {"blob_bounds"}, 5}, Def{kSlightTilt}})
