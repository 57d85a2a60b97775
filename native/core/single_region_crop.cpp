// Zoom a data record in on one class: the padded box of one class value of
// the class mask, or of one polygon, optionally stretched back to full size.
#include "ops/region.hpp"

namespace {
using namespace tarv::host;
namespace draw = tarv::draw;
namespace region = tarv::region;

// One selection serves both sides: a class value given or drawn on the mask side is reused as the
// polygon's row index on the keypoints side. Both sides finish their region before the cut, so one
// box fits the image and all labels.
PyObject* single_region_crop(Call& c) {
  PyObject* data = c[0];
  PyObject* bg_mask = c[1];
  PyObject* prob = c[2];
  PyObject* class_num = c[3];
  PyObject* padding_arg = c[4];
  PyObject* constant_size = c[5];

  c.at(29);
  region::require_labels(data);
  c.at(31);
  Ref image = getitem(data, "image");
  c.at(32);
  // The label check and the image lookup have run by now, so they apply to skipped calls too.
  if (!region::passes_gate(c, prob)) return Ref::borrow(data).release();
  c.at(34);
  Ref padding = region::resolve_padding(c, padding_arg);
  c.at(42);
  // A None result means that nothing has been picked yet, and it leaves the draw to whichever side
  // first has something to draw from.
  Ref selected = region::single_selector(c, data, class_num, bg_mask, region::kWrongClassNum);

  // Mask side, up to its cut: the class and its region.
  c.at(50);
  const bool has_mask = region::has_key(data, "mask");
  Ref mask, class_region;
  if (has_mask) {
    c.at(51);
    mask = getitem(data, "mask");
    c.at(52);
    region::shape2(mask.get());
    if (selected.is_none()) {
      c.at(54);
      Ref classes = region::class_list(c, mask.get(), bg_mask);
      // With no class to draw from, the selection stays None. No class region is made then, and
      // the keypoints side is free to draw a row of its own.
      if (PyList_GET_SIZE(classes.get()) != 0) {
        c.at(58);
        selected = draw::choice(c, classes);
      }
    }
    c.at(59);
    // The region may come back empty, for a class that the mask does not hold; the choice of the
    // box below allows for that.
    if (!selected.is_none()) class_region = region::class_region(c, mask.get(), selected.get());
  }

  // Keypoints side, up to its cut: the row and its polygon's region.
  c.at(69);
  const bool has_points = region::has_key(data, "keypoints");
  Ref points, row, polygon_region;
  if (has_points) {
    c.at(71);
    points = getitem(data, "keypoints");
    c.at(72);
    const Py_ssize_t n = region::row_count(points.get());
    // The count is turned into a Python integer because the selection is a Python object and the
    // two are compared by Python's rules.
    Ref rows = obj(static_cast<long long>(n));
    // Turns false when there is neither a selection nor a row to draw. It keeps the comparison
    // below from running as None < 0, which Python rejects with a TypeError.
    bool reached = true;
    if (selected.is_none()) {
      if (n == 0) {
        reached = false;
      } else {
        c.at(76);
        selected = draw::choice(c, region::index_list(n));
      }
    }
    c.at(77);
    // A class value at or beyond the row count has no polygon. With class 5 and 3 rows, the
    // polygon part is skipped and the box comes from the class region alone.
    if (reached && compare(selected.get(), rows.get(), Py_LT)) {
      c.at(79);
      row = region::row_index(selected.get());
      Ref grid = region::polygon_region(c, data, row.get());
      c.at(80);
      region::shape2(grid.get());
      c.at(81);
      // A polygon that leaves no nonzero pixel in the grid cannot give a box, so polygon_region
      // stays empty.
      if (region::any_nonzero(c, grid.get())) polygon_region = grid;
    }
  }

  // One box for everything the record holds: the class region's, the
  // polygon's, or their union's.
  Ref box_region;
  // The union is needed when both exist, since either region alone could cut off part of the
  // other. When neither exists the record is returned before any write.
  if (class_region && polygon_region) {
    c.at(62);
    box_region = region::either_nonzero(c, class_region.get(), polygon_region.get());
  } else if (class_region) {
    box_region = class_region;
  } else if (polygon_region) {
    box_region = polygon_region;
  } else {
    return Ref::borrow(data).release();
  }
  // Taken from the uncut grid, this is the size that the stretch restores.
  region::Size size = region::shape2(box_region.get());
  c.at(64);
  // The test depends on where the box came from. With a class region any truthy value stretches;
  // with a polygon alone the value must equal True. A constant_size of 2 therefore stretches in
  // the first case and not in the second.
  const bool stretch = class_region ? truth(constant_size) : equals(constant_size, Py_True);

  c.at(62);
  region::Crop box = region::tight_crop(c, image.get(), box_region.get(), padding.get());
  Ref new_image = box.image, new_mask, new_points;
  if (has_mask) {
    c.at(63);
    // The mask is cut with the very box used for the image, which keeps the two aligned pixel by
    // pixel.
    new_mask = region::cut(mask.get(), box);
  }
  if (has_points) {
    c.at(85);
    // All rows are moved into the cut at this point, with the stretch taken into account, so the
    // row index still fits when one polygon is picked later.
    new_points = region::mapped_points(points.get(), box, stretch, size);
  }
  if (stretch) {
    c.at(65);
    new_image = region::resized(c, new_image.get(), size, "INTER_CUBIC");
    if (has_mask) {
      c.at(66);
      // Class values are labels, not amounts, so they must not be blended: nearest-neighbour
      // repeats existing values, while the cubic method used for the image would invent new ones.
      new_mask = region::resized(c, new_mask.get(), size, "INTER_NEAREST");
    }
  }
  if (has_points && polygon_region) {
    c.at(91);
    // Indexing with a one-item list keeps the result two-dimensional, shape (1, k) instead of
    // (k,), so the record still holds one row per polygon. If the polygon gave no region, all
    // mapped rows stay.
    new_points = getitem(new_points, list({row}));
  }

  // Every new value exists by now, so an error in the cutting or resizing leaves the record's keys
  // as they were.
  region::Transaction record(data);
  c.at(67);
  record.set("image", new_image.get());
  if (has_mask) {
    c.at(68);
    record.set("mask", new_mask.get());
  }
  if (has_points) {
    c.at(93);
    record.set("keypoints", new_points.get());
  }
  record.commit();
  return Ref::borrow(data).release();
}

// These entries must keep the order in which the function reads c[0] to c[5].
const FunctionDef kSingleRegionCrop{
    "single_region_crop", 8,
    "Zoom in one class in labels, with edges slightly extended.\n"
    "\n"
    "One class of the class mask, or one polygon, is chosen; the image and the\n"
    "labels are cut down to its bounding box widened by `padding`, and can be\n"
    "stretched back to the full size.\n"
    "\n"
    "    data: the data record, a dict holding\n"
    "        \"image\": the image, a numpy array (height, width, 3),\n"
    "        \"mask\": its class mask (height, width), and/or\n"
    "        \"keypoints\": its polygons, one row x1, y1, x2, y2, ... per polygon\n"
    "        (32-bit integers).\n"
    "    bg_mask: the background value of the class mask; never chosen.\n"
    "    prob: probability of applying the operation.\n"
    "    class_num: the class to keep (also the polygon row), a tuple or list\n"
    "        to draw it from, or None to draw it at random.\n"
    "    padding: the margin in pixels around the region: a number, a (low,\n"
    "        high) tuple or list to draw it from, or None for 0.\n"
    "    constant_size: stretch the cut back to the image's size.\n"
    "\n"
    "    Returns the same record, \"image\", \"mask\" and \"keypoints\" replaced by\n"
    "    the cut (views of the given image and mask unless stretched; the\n"
    "    chosen polygon alone, moved into the cut). A record holding both a\n"
    "    class mask and polygons is cut by one box around the class and the\n"
    "    polygon together.\n",
    {{"data"}, {"bg_mask", 0}, {"prob", 1.0}, {"class_num", None}, {"padding", None},
     {"constant_size", Bool::False}},
    {"image", "mask", "h", "w", "class_list", "_mask", "coords", "points", "n"},
    single_region_crop};
}  // namespace

TARV_MODULE(single_region_crop, "tarv.core.single_region_crop",
            "Single-class crop: a data record cut down to the padded box of one class or polygon.",
            {{"Exception", 30}, {"isinstance", 34}, {"float", 34}, {"int", 34}, {"tuple", 36},
             {"list", 36}, {"len", 37}, {"range", 76}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"},
             FromImport{"..utils.tight_crop", {"tight_crop"}, 4},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 5}, Def{kSingleRegionCrop}})
