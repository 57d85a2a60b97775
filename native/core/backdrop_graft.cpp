// Paste a patch beneath the labels of a record: label pixels keep their values.
#include "ops/graft.hpp"

#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
using namespace tarv::graft;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;

// Where the box goes: w_cover, h_cover by the cover position.
Corner cover(Call& c, PyObject* cover_position, const Labels& labels, long long h, long long w) {
  const long long H = labels.H, W = labels.W;
  if (equals(cover_position, c.global("COPY_INTER").get())) {
    // Across the label box, or just before it.
    const LabelBox b = label_box(labels);
    Corner k;
    k.w_cover = randint(c, std::max(0LL, b.c0 - w - 1), std::min(W - w, b.cL));
    k.h_cover = randint(c, std::max(0LL, b.r0 - h - 1), std::min(H - h, b.rL));
    return k;
  }
  if (equals(cover_position, c.global("COPY_MASK_EDGE").get())) return across_edge(c, labels, h, w);
  if (equals(cover_position, c.global("COPY_IMAGE_EDGE").get())) {
    // Against an image border, labels ignored.
    Corner k;
    double r = PyFloat_AsDouble(draw::random(c).get());
    if (r == -1.0 && PyErr_Occurred()) raise();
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
void clone_mask(cv::Mat& m) {
  const int MIN_LINE = 4;
  const int h = m.rows, w = m.cols;
  if (m.empty()) return;  // an empty box has no clone region to shape
  cv::Mat label = m.clone();
  m.setTo(255);
  m.setTo(0, label != 0);
  auto count = [&](cv::Rect r) { return r.area() > 0 ? cv::countNonZero(m(r)) : 0; };
  auto clear_if_short = [&](cv::Rect r, long long limit) {
    if (count(r) < limit && r.area() > 0) m(r).setTo(0);
  };
  clear_if_short({0, 0, w, std::min(MIN_LINE, h)}, 1LL * MIN_LINE * w);
  clear_if_short({0, std::max(0, h - MIN_LINE), w, std::min(MIN_LINE, h)}, 1LL * MIN_LINE * w);
  clear_if_short({0, 0, std::min(MIN_LINE, w), h}, 1LL * MIN_LINE * h);
  clear_if_short({std::max(0, w - MIN_LINE), 0, std::min(MIN_LINE, w), h}, 1LL * MIN_LINE * h);
  const long long left = count({0, 0, w, h});
  if (left < 1LL * MIN_LINE * w || left < 1LL * MIN_LINE * h) m.setTo(255);
}

// img[mask == 1] needs the mask to cover the image exactly.
void require_mask_fits(const cv::Mat& image, const Labels& labels) {
  if (image.rows != labels.H || image.cols != labels.W) {
    bool rows = image.rows != labels.H;
    raisef(PyExc_IndexError,
           "boolean index did not match indexed array along dimension %d; dimension is %d but "
           "corresponding boolean dimension is %lld",
           rows ? 0 : 1, rows ? image.rows : image.cols, rows ? labels.H : labels.W);
  }
}

Ref fit(Call& c, PyObject* fit_method, PyArrayObject* image, const Labels& labels, Patch& p,
        Corner k) {
  const cv::Mat img = np::as_mat(image, "image");
  const int h = static_cast<int>(p.h), w = static_cast<int>(p.w);
  const cv::Rect box(static_cast<int>(k.w_cover), static_cast<int>(k.h_cover), w, h);
  require_inside(k.h_cover, k.w_cover, h, w, labels.H, labels.W, "patch");
  cv::Mat mask_cover = labels.mask(box).clone();
  Ref method = resolve_fit_method(c, fit_method);

  if (equals(method.get(), c.global("FIT_PASTE").get())) {
    c.at(108);
    if (!p.alpha.is_none()) {
      cv::Mat alpha = resize_alpha(p.alpha, h, w);
      kernels::set_where_transparent(mask_cover, alpha, 1);
    }
    c.at(112);
    const int channels = p.pixels.channels();
    if (PyArray_NDIM(image) == 2) broadcast_error({p.pixels.rows, p.pixels.cols}, {h, w, p.pixels.cols});
    // An empty patch writes nothing (OpenCV keeps no shape for an empty cut).
    if (h == 0 || w == 0) return Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    // The patch and its weights, then the image's box and its weights, must
    // have one shape.
    if (p.pixels.rows != h || p.pixels.cols != w)
      broadcast_error({p.pixels.rows, p.pixels.cols, channels}, {h, w, channels});
    // The box of the image, clipped at its border, must take the patch.
    const cv::Rect inside = box & cv::Rect(0, 0, img.cols, img.rows);
    if (inside != box || img.channels() != channels)
      broadcast_error({inside.height, inside.width, img.channels()}, {h, w, channels});
    c.at(114);
    Ref out = Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    cv::Mat target = np::as_mat_inplace(np::arr(out), "image");
    cv::Mat region = target(box);
    kernels::paste_where(region, p.pixels, mask_cover);
    return out;
  }

  c.at(118);
  clone_mask(mask_cover);
  c.at(132);
  require_mask_fits(img, labels);
  if (!p.alpha.is_none()) {
    c.at(134);
    cv::Mat alpha = resize_alpha(p.alpha, h, w);
    kernels::set_where_transparent(mask_cover, alpha, 0);
  }
  c.at(137);
  int flag = clone_flag(c, method.get());
  if (flag < 0) raise(PyExc_Exception, kWrongFitMethod);
  c.at(144);
  const cv::Point center(box.x + w / 2, box.y + h / 2);
  Ref out = seamless_clone(p.pixels, img, mask_cover, center, flag, box);
  c.at(150);
  cv::Mat cloned = np::as_mat_inplace(np::arr(out), "image");
  kernels::restore_labels(cloned, img, labels.mask);
  return out;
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
  if (greater(draw::random(c).get(), prob)) return Ref::borrow(data).release();

  c.at(52);
  Labels labels = label_mask(c, data, bg_mask);
  c.at(57);
  if (!isinstance(size_ratio, c.builtin("tuple")) && !isinstance(size_ratio, c.builtin("list")))
    raise(PyExc_Exception, "Wrong type of size_ratio, it should be tuple or list.");

  c.at(60);
  PyArrayObject* img = image_array(image.get());
  c.at(66);
  Patch p = make_patch(c, image.get(), labels, size_ratio, image_source);
  c.at(84);
  Corner k = cover(c, cover_position, labels, p.h, p.w);
  c.at(104);
  Ref result = fit(c, fit_method, img, labels, p, k);
  c.at(152);
  setitem(data, "image", result.get());
  return Ref::borrow(data).release();
}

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

TARV_MODULE(backdrop_graft, "tarv.core.backdrop_graft",
            "Under-label graft: a texture patch pasted beneath the labels of a data record.",
            {{"Exception", 45}, {"isinstance", 57}, {"tuple", 57}, {"list", 57}, {"str", 66},
             {"int", 70}, {"len", 66}, {"max", 86}, {"min", 86}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Import{"glob", 4},
             FromImport{"..utils.span_fit", {"span_fit"}, 6},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 7}, StarImport{".TarV", 8},
             Def{kBackdropGraft}})
