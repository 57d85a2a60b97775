// Erase several classes of a record: each chosen class of the class mask
// becomes the background and each chosen polygon row is deleted, and the
// image is painted over every one of them, one region at a time.
#include "ops/erase.hpp"

namespace {
using namespace tarv::host;
namespace erase = tarv::erase;
namespace region = tarv::region;

// One image reference runs through both loops: each paint takes the image left by the previous
// region, so polygons are painted over an image whose classes are already gone. The mask is
// rewritten in place, while the polygon array is replaced by a shorter one after each deletion.
PyObject* multi_region_erase(Call& c) {
  PyObject* data = c[0];
  PyObject* class_num = c[1];
  PyObject* bg_mask = c[2];
  PyObject* prob = c[3];
  PyObject* fill_type = c[4];

  c.at(29);
  region::require_labels(data);
  c.at(31);
  // The image is fetched before the gate, so this lookup happens even when the call is then
  // skipped.
  Ref image = getitem(data, "image");
  c.at(32);
  if (!region::passes_gate(c, prob)) return Ref::borrow(data).release();

  // From here on a failing call leaves the record as it was.
  region::Transaction t(data);
  c.at(34);
  Ref selector = region::multi_selector(c, data, class_num, bg_mask, region::kWrongClassList, true);

  c.at(43);
  const bool has_mask = region::has_key(data, "mask");
  Ref mask = has_mask ? getitem(data, "mask") : Ref();
  // This is filled before the loops reassign image, so it names the arrays the record came in
  // with. The mask entry is null when the record has none.
  erase::CallerArrays caller{t, image.get(), has_mask ? mask.get() : nullptr};
  if (has_mask) {
    Ref class_num_ = selector;
    if (!region::is_listed(selector.get())) {
      c.at(46);
      // Classes are listed before anything is erased, so the draw covers the mask as it was given.
      Ref class_list = region::class_list(c, mask.get(), bg_mask);
      c.at(53);
      class_num_ = region::multi_choice(c, selector.get(), class_list);
    }
    c.at(61);
    Ref classes = Ref::steal(PyObject_GetIter(class_num_.get()));
    while (PyObject* raw = PyIter_Next(classes.get())) {
      Ref class_ = Ref::steal(raw);
      c.at(62);
      // The region is computed from the mask as it stands now, after earlier resets. With classes
      // (2, 2) and bg_mask 0, the first pass turns class 2 into 0, so the second finds no region
      // and moves on without painting.
      Ref _mask = region::class_region(c, mask.get(), class_.get());
      if (!_mask) {
        c.at(61);
        continue;
      }
      c.at(65);
      // Painting comes before the reset, and the returned image must replace the old reference or
      // the next region would lose this one's paint.
      image = erase::paint(c, caller, image, _mask, fill_type);
      c.at(66);
      erase::reset_class(c, mask.get(), _mask.get(), class_.get(), bg_mask, image.get());
      c.at(61);
    }
    // PyIter_Next returns null both at the end and on an error, so the pending exception has to be
    // checked once the loop stops.
    if (PyErr_Occurred()) raise();
    c.at(67);
    t.set("mask", mask.get());
    c.at(68);
    t.set("image", image.get());
  }

  c.at(69);
  if (region::has_key(data, "keypoints")) {
    c.at(70);
    Ref points = getitem(data, "keypoints");
    c.at(71);
    // This count is taken before any deletion; it bounds the draw and is passed on to
    // polygon_rows.
    const Py_ssize_t n = region::row_count(points.get());
    Ref class_num_ = selector;
    if (!region::is_listed(selector.get())) {
      c.at(76);
      class_num_ = region::multi_choice(c, selector.get(), region::index_list(n));
    }
    c.at(83);
    // The loop below relies on ascending rows, because it corrects each index by the number of
    // rows handled before it.
    Ref rows = erase::polygon_rows(class_num_.get(), n);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows.get()); ++i) {
      Ref class_ = Ref::borrow(PyList_GET_ITEM(rows.get(), i));
      c.at(85);
      // Each deletion moves the later rows up by one, so the position in the list is subtracted.
      // For rows 1, 3 and 4 the deletions hit 1, then 3 - 1 = 2, then 4 - 2 = 2.
      Ref row = sub(class_.get(), obj(static_cast<long long>(i)).get());
      // The shifted index is compared with the current row count, not the original one. With 6
      // rows, a list of 1 and 9 deletes row 1, then skips 9 because 9 - 1 = 8 is not below 5.
      if (!compare(row.get(), obj(static_cast<long long>(region::row_count(points.get()))).get(), Py_LT)) continue;
      c.at(86);
      // The unshifted index is right here: the region is drawn from the record, whose "keypoints"
      // entry is not set until the loop has ended. The shifted one belongs to the shrinking points
      // array.
      Ref _mask = region::polygon_region(c, data, region::row_index(class_.get()).get());
      c.at(87);
      image = erase::paint(c, caller, image, _mask, fill_type);
      c.at(88);
      points = erase::delete_row(c, points.get(), row.get());
    }
    c.at(89);
    t.set("keypoints", points.get());
    c.at(90);
    // When the record holds both labels this is the second set of "image", and it carries the
    // paint of both loops.
    t.set("image", image.get());
  }
  // The commit waits for both sides, so an error in the polygon loop also undoes the mask side.
  t.commit();
  c.at(91);
  return Ref::borrow(data).release();
}

// class_num comes before bg_mask and prob here, unlike in the crop functions, so positional
// arguments cannot be carried over from one to the other.
const FunctionDef kMultiRegionErase{
    "multi_region_erase", 9,
    "Delete several classes in labels, then fill the regions using certain methods.\n"
    "\n"
    "    data: the data record, a dict with \"image\" and \"mask\" and/or \"keypoints\".\n"
    "    class_num: the classes to erase: None (a random number of classes drawn at\n"
    "        random, never bg_mask), an int k (k classes and k polygon rows drawn at\n"
    "        random), or a tuple/list of classes (all of them; on the polygons, the\n"
    "        listed row indices).\n"
    "    bg_mask: the background value of the class mask.\n"
    "    prob: probability of applying the operation.\n"
    "    fill_type: DELETED_FILL_MEAN, DELETED_FILL_RANDOM or a pixel value.\n"
    "\n"
    "    Returns the same record: the erased classes' pixels in \"mask\" are set to\n"
    "    bg_mask (the array is rewritten in place), the chosen rows are removed from\n"
    "    \"keypoints\" (a new array), and \"image\" is painted over every erased class\n"
    "    and polygon, one region at a time. The classes and the polygon rows are\n"
    "    chosen separately. A call that fails leaves the record as it was.\n",
    {{"data"}, {"class_num", None}, {"bg_mask", 0}, {"prob", 1.0}, {"fill_type", Global{"DELETED_FILL_MEAN"}}},
    {"image", "mask", "class_list", "n", "k", "class_num_", "class_", "_mask", "points", "i"},
    multi_region_erase};
}  // namespace

// The default fill_type is looked up by name, and the star import is the one entry here that can
// supply DELETED_FILL_MEAN. It is listed ahead of the Def that needs it.
TARV_MODULE(multi_region_erase, "tarv.core.multi_region_erase",
            "Multi-class erase: several classes deleted from the labels of a data record and their "
            "image regions painted over.",
            {{"Exception", 30}, {"isinstance", 34}, {"tuple", 34}, {"list", 34}, {"len", 35},
             {"int", 37}, {"range", 72}, {"sorted", 83}, {"enumerate", 84}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, StarImport{"..core.TarV", 4},
             FromImport{"..utils.void_paint", {"void_paint"}, 5},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 6}, Def{kMultiRegionErase}})
