// Paste a patch beneath the labels of a record: label pixels keep their values.
#include "ops/graft.hpp"

#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
using namespace tarv::graft;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
using tarv::View;

// Where the box goes: w_cover, h_cover by the cover position.
Corner cover(Call& c, PyObject* cover_position, const Labels& labels, long long h, long long w) {
  const long long H = labels.H, W = labels.W;
  // The constants are read from the module's globals at call time and compared with Python
  // equality, so a plain 1 selects this branch as well.
  if (equals(cover_position, c.global("COPY_INTER").get())) {
    // Across the label box, or just before it.
    const LabelBox b = label_box(labels);
    Corner k;
    // The column is drawn before the row, and swapping the two would change seeded runs. With W =
    // 64, w = 20 and a label box from column 30 to 40, the bounds are max(0, 9) = 9 and min(44,
    // 40) = 40; the clamps keep the patch within the label mask's width.
    k.w_cover = randint(c, std::max(0LL, b.c0 - w - 1), std::min(W - w, b.cL));
    k.h_cover = randint(c, std::max(0LL, b.r0 - h - 1), std::min(H - h, b.rL));
    return k;
  }
  if (equals(cover_position, c.global("COPY_MASK_EDGE").get())) return across_edge(c, labels, h, w);
  if (equals(cover_position, c.global("COPY_IMAGE_EDGE").get())) {
    // Against an image border, labels ignored.
    Corner k;
    double r = PyFloat_AsDouble(draw::random(c).get());
    // -1.0 is also PyFloat_AsDouble's error value, so only a pending exception tells a failure
    // from a number.
    if (r == -1.0 && PyErr_Occurred()) raise();
    // One draw picks the pair of borders: below 0.5 the patch touches the left or right one at a
    // free height, otherwise the top or bottom one at a free column. With W = 64 and w = 20 the
    // first case gives column 0 or 44.
    if (r < 0.5) {
      k.w_cover = as_long(draw::choice2(c, obj(0), obj(W - w)).get());
      k.h_cover = randint(c, 0, H - h);
    } else {
      k.w_cover = randint(c, 0, W - w);
      k.h_cover = as_long(draw::choice2(c, obj(0), obj(H - h)).get());
    }
    return k;
  }
  if (equals(cover_position, c.global("COPY_RANDOM").get())) return anywhere(c, labels, h, w);
  raise(PyExc_Exception, kWrongCoverPosition);
}

// The clone mask: 255 on the box's non-label pixels; a border band of
// MIN_LINE rows or columns that holds any label pixel is left out, and a
// box left with too few clone pixels is cloned whole.
void clone_mask(const View& m) {
  const long long MIN_LINE = 4;
  const long long h = m.rows(), w = m.cols();
  if (m.empty()) return;  // an empty box has no clone region to shape
  // The mask arrives with labels nonzero and leaves with labels 0, the opposite sense from the one
  // the direct paste uses.
  for (long long y = 0; y < h; ++y)
    for (long long x = 0; x < w; ++x) {
      char* v = m.ptr(y, x);
      *v = *v ? 0 : static_cast<char>(255);
    }
  // The limit passed in equals the pixel count of a full band, so a single label pixel is enough
  // to clear it: at w = 20 a band of 80 drops to 79 and is zeroed. When the box has fewer than
  // MIN_LINE rows or columns, the band can never reach the limit and is cleared even without
  // labels.
  auto clear_if_short = [&](long long r0, long long r1, long long c0, long long c1, long long limit) {
    const View band = m.box(r0, r1, c0, c1);
    if (!band.empty() && kernels::count_nonzero(band) < limit) kernels::fill(band, 0);
  };
  clear_if_short(0, std::min(MIN_LINE, h), 0, w, MIN_LINE * w);
  clear_if_short(std::max(0LL, h - MIN_LINE), h, 0, w, MIN_LINE * w);
  // The column bands are counted after the row bands were cleared. A cleared row band takes its
  // pixels out of both column bands too, so these fall below their limit and are cleared as well.
  clear_if_short(0, h, 0, std::min(MIN_LINE, w), MIN_LINE * h);
  clear_if_short(0, h, std::max(0LL, w - MIN_LINE), w, MIN_LINE * h);
  const long long left = kernels::count_nonzero(m);
  // For a box of 10 rows and 20 columns at least 80 pixels must be left. The refill also covers
  // label pixels, which fit puts back from the original image after cloning.
  if (left < MIN_LINE * w || left < MIN_LINE * h) kernels::fill(m, 255);
}

// img[mask == 1] needs the mask to cover the image exactly.
void require_mask_fits(const View& image, const Labels& labels) {
  // Rows are reported first when both dimensions differ, as dimension 0.
  if (image.rows() != labels.H || image.cols() != labels.W) {
    bool rows = image.rows() != labels.H;
    raisef(PyExc_IndexError,
           "boolean index did not match indexed array along dimension %d; dimension is %lld but "
           "corresponding boolean dimension is %lld",
           rows ? 0 : 1, static_cast<long long>(rows ? image.rows() : image.cols()), rows ? labels.H : labels.W);
  }
}

Ref fit(Call& c, PyObject* fit_method, PyArrayObject* image, const Labels& labels, Patch& p,
        Corner k) {
  const View img = np::view(image);
  const long long h = p.h, w = p.w;
  const Box box{k.h_cover, k.w_cover, h, w};
  // Must come before the mask is cut below, because the box view is built from these coordinates.
  require_inside(k.h_cover, k.w_cover, h, w, labels.H, labels.W, "patch");
  np::Array mask_cover = np::empty({h, w}, NPY_UBYTE);
  // A private copy, since both fit methods change the box mask while labels.mask is needed intact
  // for restoring label pixels.
  kernels::copy(mask_cover.view, labels.mask.view.box(box.top, box.top + h, box.left, box.left + w));
  // Resolved once, so the paste test and the choice of clone flag work from the same method.
  Ref method = resolve_fit_method(c, fit_method);
  const View& pixels = p.pixels.view;

  if (equals(method.get(), c.global("FIT_PASTE").get())) {
    c.at(108);
    if (!p.alpha.is_none()) {
      np::Array alpha = resize_alpha(c, p.alpha, h, w);
      // In this branch nonzero means "keep the image", so transparent patch pixels are marked like
      // labels.
      kernels::set_where_transparent(mask_cover.view, alpha.view, 1);
    }
    c.at(112);
    const int64_t channels = pixels.channels();
    if (img.ndim == 2) broadcast_error({pixels.rows(), pixels.cols()}, {h, w, pixels.cols()});
    // An empty patch writes nothing.
    if (h == 0 || w == 0) return Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    // The patch and its weights, then the image's box and its weights, must
    // have one shape.
    if (pixels.rows() != h || pixels.cols() != w)
      broadcast_error({pixels.rows(), pixels.cols(), channels}, {h, w, channels});
    // The box of the image, clipped at its border, must take the patch.
    const long long in_h = std::min(box.top + h, static_cast<long long>(img.rows())) - box.top;
    // The box was checked against the label size only, so an image smaller than its labels shows
    // up here: with left = 50, w = 20 and 64 image columns, in_w is 14 and differs from w.
    const long long in_w = std::min(box.left + w, static_cast<long long>(img.cols())) - box.left;
    if (in_h != h || in_w != w || img.channels() != channels)
      broadcast_error({in_h, in_w, img.channels()}, {h, w, channels});
    c.at(114);
    // Pasting goes into a copy, so the array passed in is not written.
    np::Array out = np::copy(image);
    kernels::paste_where(out.view.box(box.top, box.top + h, box.left, box.left + w), pixels,
                         mask_cover.view);
    return std::move(out.object);
  }

  c.at(118);
  // Runs before transparency is applied, so transparent pixels neither count in the band tests nor
  // get switched back on by the refill.
  clone_mask(mask_cover.view);
  c.at(132);
  require_mask_fits(img, labels);
  if (!p.alpha.is_none()) {
    c.at(134);
    np::Array alpha = resize_alpha(c, p.alpha, h, w);
    // The mask is inverted by now, so transparent pixels take 0 here where the direct paste uses
    // 1.
    kernels::set_where_transparent(mask_cover.view, alpha.view, 0);
  }
  c.at(137);
  int flag = clone_flag(c, method.get());
  if (flag < 0) raise(PyExc_Exception, kWrongFitMethod);
  c.at(144);
  // The clone is positioned by its centre, with halves rounded down: left = 10 and w = 21 give
  // column 20.
  Ref out = seamless_clone(c, p.pixels.object.get(), image, mask_cover.object.get(), box.left + w / 2,
                           box.top + h / 2, flag, box);
  c.at(150);
  np::Array cloned = np::wrap(out, "the cloned image");
  // Cloning can alter pixels under labels, so they are taken back from the image as it was before.
  kernels::restore_labels(cloned.view, img, labels.mask.view);
  return std::move(cloned.object);
}

PyObject* backdrop_graft(Call& c) {
  PyObject* data = c[0];
  PyObject* prob = c[1];
  PyObject* cover_position = c[2];
  PyObject* fit_method = c[3];
  PyObject* image_source = c[4];
  PyObject* bg_mask = c[5];
  PyObject* size_ratio = c[6];

  c.at(44);
  require_labels(data);
  c.at(47);
  Ref image = getitem(data, "image");
  c.at(49);
  // This draw comes before the others made here, and a skipped record is returned unchanged.
  // random.random() stays below 1, so prob = 1.0 never skips.
  if (greater(draw::random(c).get(), prob)) return Ref::borrow(data).release();

  c.at(52);
  Labels labels = label_mask(c, data, bg_mask);
  c.at(57);
  if (!isinstance(size_ratio, c.builtin("tuple")) && !isinstance(size_ratio, c.builtin("list")))
    raise(PyExc_Exception, "Wrong type of size_ratio, it should be tuple or list.");

  c.at(60);
  PyArrayObject* caller = image_array(image.get());
  // The work is done on this array, while caller is kept so that caller_type can fit the result to
  // the original array.
  Ref working = native_order(caller);
  PyArrayObject* img = np::arr(working);
  c.at(66);
  // The patch comes before its position, because cover needs the final p.h and p.w.
  Patch p = make_patch(c, np::obj(img), labels, size_ratio, image_source);
  c.at(84);
  Corner k = cover(c, cover_position, labels, p.h, p.w);
  c.at(104);
  Ref result = caller_type(fit(c, fit_method, img, labels, p, k), caller);
  c.at(152);
  // The record is written by this function only here, so an exception raised in fit leaves its
  // "image" entry as it was.
  setitem(data, "image", result.get());
  return Ref::borrow(data).release();
}

// The parameter order must match the indexes c[0] to c[6] read in backdrop_graft. On a side of 64
// the default size_ratio spans 10 to 54 pixels.
const FunctionDef kBackdropGraft{
    "backdrop_graft", 20,
    "Paste a patch into the image of a data record beneath its labels.\n"
    "\n"
    "The patch is cut from the image itself or taken from an image source, its\n"
    "brightness is jittered, it is placed by a cover position relative to the\n"
    "labels or the image borders, and pasted directly or by seamless cloning.\n"
    "Wherever a label pixel lies inside the pasted box the image keeps the value\n"
    "it had, so \"mask\" and \"keypoints\" stay valid.\n"
    "\n"
    "    data: the data record, a dict with \"image\" and \"mask\" and/or \"keypoints\".\n"
    "    prob: probability of applying the operation.\n"
    "    cover_position: COPY_INTER, COPY_MASK_EDGE, COPY_IMAGE_EDGE or COPY_RANDOM.\n"
    "    fit_method: FIT_PASTE, FIT_NORMAL, FIT_MIX, FIT_MONO or FIT_RANDOM.\n"
    "    image_source: None (cut the patch from the image), a picture path, a\n"
    "        pattern with '*', a list of paths, or a numpy array.\n"
    "    bg_mask: the background value of the class mask.\n"
    "    size_ratio: (min, max) fraction of the image side for the patch; a tuple\n"
    "        or a list.\n"
    "\n"
    "    Returns the same record, its \"image\" replaced by the new image.\n"
    "\n"
    "    >>> import numpy as np, tarv\n"
    "    >>> data = {\"image\": np.zeros((64, 64, 3), np.uint8), \"mask\": np.zeros((64, 64), np.uint8)}\n"
    "    >>> tarv.backdrop_graft(data, prob=1.0, fit_method=tarv.FIT_PASTE) is data\n"
    "    True\n",
    {{"data"},
     {"prob", 0.5},
     {"cover_position", Global{"COPY_INTER"}},
     {"fit_method", Global{"FIT_NORMAL"}},
     {"image_source", None},
     {"bg_mask", 0},
     {"size_ratio", FloatTuple{{0.15625, 0.84375}}}},
    {"image", "mask", "img", "UnderLightScale", "UnderLightShift", "paste_mask", "h", "w", "w_copy",
     "h_copy", "light_scale", "light_shift", "img_copy", "texture", "allh", "allw", "w_cover",
     "h_cover", "mask_cover", "c", "img_cover", "MIN_LINE", "img_bak"},
    backdrop_graft};
}  // namespace

// The star import of .TarV supplies the COPY_ and FIT_ names that cover, fit and the parameter
// defaults look up as globals; random and np have to be there for the draws.
TARV_MODULE(backdrop_graft, "tarv.core.backdrop_graft",
            "Under-label graft: a texture patch pasted beneath the labels of a data record.",
            {{"Exception", 45}, {"isinstance", 57}, {"tuple", 57}, {"list", 57}, {"str", 66},
             {"int", 70}, {"len", 66}, {"max", 86}, {"min", 86}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Import{"glob", 4},
             FromImport{"..utils.span_fit", {"span_fit"}, 6},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 7}, StarImport{".TarV", 8},
             Def{kBackdropGraft}})
