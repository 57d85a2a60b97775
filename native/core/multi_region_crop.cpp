// Zoom a data record in on several classes: the padded box of the union of
// chosen classes of the class mask, or of chosen polygons, optionally
// stretched back to full size.
#include "ops/region.hpp"

namespace {
using namespace tarv::host;
namespace region = tarv::region;

// The mask side and the keypoints side each reduce their choice to one region grid, and cutting
// waits until both grids are known, so that a single box can serve the image, the mask and the
// polygons. Results stay in local references until the transaction at the end, so an error raised
// on the way leaves the record's keys unreplaced.
PyObject* multi_region_crop(Call& c) {
  PyObject* data = c[0];
  PyObject* bg_mask = c[1];
  PyObject* prob = c[2];
  PyObject* class_num = c[3];
  PyObject* padding_arg = c[4];
  PyObject* constant_size = c[5];

  c.at(30);
  region::require_labels(data);
  c.at(32);
  // The label check comes before this gate, so it also applies to calls that end up skipped. A
  // skipped call hands back a new reference to the caller's own dict.
  if (!region::passes_gate(c, prob)) return Ref::borrow(data).release();
  c.at(34);
  Ref padding = region::resolve_padding(c, padding_arg);
  c.at(42);
  Ref selector = region::multi_selector(c, data, class_num, bg_mask, region::kWrongClassNum, false);
  // A listed selector is used as it stands on both sides. Otherwise each side makes its own draw
  // from it, which is why the selector itself must not be overwritten below.
  const bool listed = region::is_listed(selector.get());

  // Mask side, up to its cut: the chosen classes and their union.
  c.at(49);
  const bool has_mask = region::has_key(data, "mask");
  Ref image, mask, class_region;
  if (has_mask) {
    c.at(50);
    image = getitem(data, "image");
    c.at(51);
    mask = getitem(data, "mask");
    c.at(52);
    // The returned size is dropped; the call stands here for its check of the mask's shape, ahead
    // of the grid built from it.
    region::shape2(mask.get());
    c.at(53);
    Ref union_region = region::zeros_like(c, mask.get());
    Ref chosen = selector;
    if (!listed) {
      c.at(55);
      Ref classes = region::class_list(c, mask.get(), bg_mask);
      c.at(61);
      chosen = region::multi_choice(c, selector.get(), classes);
    }
    c.at(69);
    // class_region stays an empty reference when mark_classes reports nothing marked. The later
    // tests read that as "no class to cut around".
    if (region::mark_classes(c, mask.get(), union_region.get(), chosen.get())) class_region = union_region;
  }

  // Keypoints side, up to its cut: its own choice of rows and their union.
  c.at(79);
  const bool has_points = region::has_key(data, "keypoints");
  Ref points, rows, polygon_region;
  if (has_points) {
    c.at(80);
    image = getitem(data, "image");
    c.at(81);
    points = getitem(data, "keypoints");
    c.at(82);
    const Py_ssize_t n = region::row_count(points.get());
    Ref chosen = selector;
    if (!listed) {
      c.at(86);
      // The draw is over row indices, independent of the classes drawn above: classes 2 and 5 may
      // be cut together with polygon rows 0 and 1.
      chosen = region::multi_choice(c, selector.get(), region::index_list(n));
    }
    c.at(93);
    // Rows are put in ascending order here because the same list later picks the surviving
    // polygons, and their order in the result follows it. A class_num of (3, 1) gives rows 1 and
    // 3, in that order.
    rows = region::ascending(chosen.get());
    c.at(94);
    Ref grid = region::polygon_region(c, data, rows.get());
    c.at(95);
    region::shape2(grid.get());
    c.at(96);
    // A grid without a nonzero pixel gives no box, so it is dropped. polygon_region then stays
    // empty, which also turns off the row selection further down.
    if (region::max_nonzero(c, grid.get())) polygon_region = grid;
  }

  // One box for everything the record holds: the classes', the polygons', or
  // their union's.
  Ref box_region;
  // With both regions the box must enclose their union, and with one it encloses that one alone.
  // With neither, box_region stays empty, the cutting block is skipped and the record gets its own
  // values back.
  if (class_region && polygon_region) {
    c.at(73);
    box_region = region::either_nonzero(c, class_region.get(), polygon_region.get());
  } else if (class_region) {
    box_region = class_region;
  } else if (polygon_region) {
    box_region = polygon_region;
  }
  // These start as the uncut values so that the writes at the end work whether or not a box was
  // found.
  Ref new_image = image, new_mask = mask, new_points = points;
  if (box_region) {
    // The full size has to be read from the region grid before cutting, since it is the size that
    // a stretched result returns to.
    region::Size size = region::shape2(box_region.get());
    c.at(75);
    // This compares with True instead of testing for truth, so a merely truthy value such as 2
    // does not stretch.
    const bool stretch = equals(constant_size, Py_True);
    c.at(73);
    region::Crop box = region::tight_crop(c, image.get(), box_region.get(), padding.get());
    new_image = box.image;
    if (has_mask) {
      c.at(74);
      new_mask = region::cut(mask.get(), box);
    }
    if (has_points) {
      c.at(98);
      // All rows are mapped here, before the chosen ones are picked out. The mapping is told about
      // the stretch because the coordinates have to match the image as it will finally be sized.
      new_points = region::mapped_points(points.get(), box, stretch, size);
    }
    if (stretch) {
      c.at(76);
      new_image = region::resized(c, new_image.get(), size, "INTER_CUBIC");
      if (has_mask) {
        c.at(77);
        // Nearest-neighbour keeps the mask to values it already holds. A blending method could
        // turn the border between classes 1 and 3 into pixels of class 2.
        new_mask = region::resized(c, new_mask.get(), size, "INTER_NEAREST");
      }
    }
    if (has_points && polygon_region) {
      c.at(104);
      // The indices in rows count the original rows, so this works because mapped_points was given
      // the whole array. Without a polygon region, every mapped row is kept.
      new_points = getitem(new_points, rows);
    }
  }

  // The sets begin after the last step that computes a value. Each label is written back under its
  // key only if the record held it on entry.
  region::Transaction record(data);
  if (has_mask) {
    c.at(78);
    record.set("mask", new_mask.get());
  }
  if (has_points) {
    c.at(105);
    record.set("keypoints", new_points.get());
  }
  c.at(106);
  record.set("image", new_image.get());
  record.commit();
  return Ref::borrow(data).release();
}

// The order of the parameter entries must match the c[0] to c[5] reads at the top of the function;
// moving one here without the other would swap arguments silently.
const FunctionDef kMultiRegionCrop{
    "multi_region_crop", 8,
    "Zoom in several classes in labels, with edges slightly extended.\n"
    "\n"
    "Several classes of the class mask are chosen, and separately several\n"
    "polygons; the image and the labels are cut down to the bounding box of\n"
    "their union widened by `padding`, and can be stretched back to the full\n"
    "size.\n"
    "\n"
    "    data: the data record, a dict holding\n"
    "        \"image\": the image, a numpy array (height, width, 3),\n"
    "        \"mask\": its class mask (height, width), and/or\n"
    "        \"keypoints\": its polygons, one row x1, y1, x2, y2, ... per polygon\n"
    "        (32-bit integers).\n"
    "    bg_mask: the background value of the class mask; never chosen.\n"
    "    prob: probability of applying the operation.\n"
    "    class_num: the number of classes (and of polygons) to choose at\n"
    "        random, a tuple or list of the classes (polygon rows) to keep, or\n"
    "        None for a random number of them.\n"
    "    padding: the margin in pixels around the region: a number, a (low,\n"
    "        high) tuple or list to draw it from, or None for 0.\n"
    "    constant_size: when True, stretch the cut back to the image's size.\n"
    "\n"
    "    Returns the same record, \"mask\", \"keypoints\" and \"image\" replaced by\n"
    "    the cut (views of the given image and mask unless stretched; the\n"
    "    chosen polygons alone, in ascending row order, moved into the cut). A\n"
    "    record holding both a class mask and polygons is cut by one box around\n"
    "    the chosen classes and polygons together.\n",
    {{"data"}, {"bg_mask", 0}, {"prob", 1.0}, {"class_num", None}, {"padding", None},
     {"constant_size", Bool::False}},
    {"image", "mask", "h", "w", "_mask", "class_list", "class_num_", "class_", "coords", "points",
     "n"},
    multi_region_crop};
}  // namespace

TARV_MODULE(multi_region_crop, "tarv.core.multi_region_crop",
            "Multi-class crop: a data record cut down to the padded box of several classes or "
            "polygons.",
            {{"Exception", 31}, {"isinstance", 34}, {"float", 34}, {"int", 34}, {"tuple", 36},
             {"list", 36}, {"len", 37}, {"range", 84}, {"sorted", 93}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 4},
             FromImport{"..utils.tight_crop", {"tight_crop"}, 5}, Def{kMultiRegionCrop}})
