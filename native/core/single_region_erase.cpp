// Erase one class of a record: its pixels in the class mask become the
// background, its polygon row is deleted, and the image is painted over both.
#include "ops/erase.hpp"

namespace {
using namespace tarv::host;
namespace draw = tarv::draw;
namespace erase = tarv::erase;
namespace region = tarv::region;

// Works in two stages that share one selector and one image: the mask stage paints over a class's
// pixels and resets them, then the keypoints stage paints over the polygon with the same index and
// deletes its row. The label check and the gate come first, so a skipped record is returned before
// the Transaction opens. With class_num None, the value drawn from the mask also picks the row; if
// the mask yields none, a row number is drawn instead. Each return after the Transaction opens
// commits it first, and c.at() records the line at which a failure is reported.
PyObject* single_region_erase(Call& c) {
  PyObject* data = c[0];
  PyObject* class_num = c[1];
  PyObject* bg_mask = c[2];
  PyObject* prob = c[3];
  PyObject* fill_type = c[4];

  c.at(29);
  region::require_labels(data);
  c.at(31);
  Ref image = getitem(data, "image");
  c.at(32);
  if (!region::passes_gate(c, prob)) return Ref::borrow(data).release();

  // From here on a failing call leaves the record as it was.
  region::Transaction t(data);
  c.at(34);
  Ref selector = region::as_host_int(class_num);
  erase::refuse_background(data, selector.get(), bg_mask);
  c.at(36);
  selector = region::single_selector(c, data, selector.get(), bg_mask, region::kWrongClassNum);

  c.at(42);
  const bool has_mask = region::has_key(data, "mask");
  Ref mask = has_mask ? getitem(data, "mask") : Ref();
  erase::CallerArrays caller{t, image.get(), has_mask ? mask.get() : nullptr};
  if (has_mask) {
    if (selector.is_none()) {
      c.at(45);
      Ref class_list = region::class_list(c, mask.get(), bg_mask);
      c.at(48);
      // An empty class list leaves the selector None: the mask stays untouched and the keypoints
      // stage draws a row of its own.
      if (PyList_GET_SIZE(class_list.get()) > 0) selector = draw::choice(c, class_list);
    }
    c.at(50);
    Ref _mask = selector.is_none() ? Ref() : region::class_region(c, mask.get(), selector.get());
    if (_mask) {
      c.at(53);
      // The painted image replaces the local one, so the polygon is later painted on top of this
      // result and both fills end up in the record.
      image = erase::paint(c, caller, image, _mask, fill_type);
      t.set("image", image.get());
      c.at(54);
      // The region was taken from the mask before this reset; computed afterwards, it would no
      // longer find the class's pixels.
      erase::reset_class(c, mask.get(), _mask.get(), selector.get(), bg_mask, image.get());
      c.at(55);
      t.set("mask", mask.get());
    }
  }

  c.at(56);
  if (region::has_key(data, "keypoints")) {
    c.at(57);
    Ref points = getitem(data, "keypoints");
    c.at(58);
    const Py_ssize_t n = region::row_count(points.get());
    if (selector.is_none()) {
      if (n == 0) {
        t.commit();
        return Ref::borrow(data).release();
      }
      c.at(62);
      selector = draw::choice(c, region::index_list(n));
    }
    c.at(63);
    // A class without a polygon row is no error: with 3 rows, selector 3 is not below 3, so the
    // mask stage's changes are committed and the rows stay, while selector 2 goes on to the last
    // row.
    if (!compare(selector.get(), obj(static_cast<long long>(n)).get(), Py_LT)) {
      t.commit();
      return Ref::borrow(data).release();
    }
    c.at(64);
    Ref k = region::row_index(selector.get());
    // The polygon is looked up through the record, so this must run before "keypoints" is replaced
    // by the array without that row.
    Ref _mask = region::polygon_region(c, data, k.get());
    c.at(65);
    image = erase::paint(c, caller, image, _mask, fill_type);
    t.set("image", image.get());
    c.at(66);
    Ref rest = erase::delete_row(c, points.get(), k.get());
    c.at(67);
    t.set("keypoints", rest.get());
  }
  t.commit();
  c.at(70);
  return Ref::borrow(data).release();
}

// The parameter order fixes the indices c[0] to c[4] read by the function. Only data lacks a
// default.
const FunctionDef kSingleRegionErase{
    "single_region_erase", 9,
    "Delete one class in labels, then fill its region using a certain method.\n"
    "\n"
    "    data: the data record, a dict with \"image\" and \"mask\" and/or \"keypoints\".\n"
    "    class_num: the class to erase: None (drawn at random, never bg_mask), a\n"
    "        number (a class value of the mask and the polygon row of the same\n"
    "        index), or a tuple/list of classes (one of them is drawn).\n"
    "    bg_mask: the background value of the class mask.\n"
    "    prob: probability of applying the operation.\n"
    "    fill_type: DELETED_FILL_MEAN, DELETED_FILL_RANDOM or a pixel value.\n"
    "\n"
    "    Returns the same record: the class's pixels in \"mask\" are set to bg_mask\n"
    "    (the array is rewritten in place), its row is removed from \"keypoints\" (a\n"
    "    new array), and \"image\" is painted over the class and the polygon.\n"
    "    A call that fails leaves the record as it was.\n",
    {{"data"}, {"class_num", None}, {"bg_mask", 0}, {"prob", 1.0}, {"fill_type", Global{"DELETED_FILL_MEAN"}}},
    {"image", "mask", "class_list", "_mask", "points", "n"},
    single_region_erase};
}  // namespace

TARV_MODULE(single_region_erase, "tarv.core.single_region_erase",
            "Single-class erase: one class deleted from the labels of a data record and its image "
            "region painted over.",
            {{"Exception", 30}, {"isinstance", 34}, {"float", 34}, {"int", 34}, {"tuple", 36},
             {"list", 36}, {"len", 37}, {"range", 62}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, StarImport{"..core.TarV", 4},
             FromImport{"..utils.void_paint", {"void_paint"}, 5},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 6}, Def{kSingleRegionErase}})
