// Paste an occluding patch over the labels of a record; the labels stay as
// they were, so covered objects keep their mask pixels and polygons.
#include "ops/graft.hpp"

#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
using namespace tarv::graft;
namespace np = tarv::np;
namespace kernels = tarv::kernels;

Corner cover(Call& c, PyObject* cover_position, const Labels& labels, long long h, long long w) {
  const long long H = labels.H, W = labels.W;
  if (equals(cover_position, c.global("OCCLUSION_INTER").get())) {
    // Across the label box, or just before its first column or row.
    const LabelBox b = label_box(labels);
    Corner k;
    k.w_cover = randint(c, std::max(0LL, b.c0 - w), std::min(W - w, b.cL));
    k.h_cover = randint(c, std::max(0LL, b.r0 - h), std::min(H - h, b.rL));
    return k;
  }
  if (equals(cover_position, c.global("OCCLUSION_EDGDE").get())) return across_edge(c, labels, h, w);
  if (equals(cover_position, c.global("OCCLUSION_RANDOM").get())) return anywhere(c, labels, h, w);
  raise(PyExc_Exception, kWrongCoverPosition);
}

// img[box] = patch needs the patch to fill the box of the image exactly.
// img_copy[paste_mask == 0] = img_cover[paste_mask == 0], then img[box] =
// img_copy: both need the patch to fill the box of the image exactly; the
// errors are NumPy's, from the first statement that cannot run.
void require_assignable(const cv::Mat& img, bool img_3d, const Patch& p, const cv::Rect& box,
                        const cv::Mat& paste_mask) {
  const cv::Rect inside = box & cv::Rect(0, 0, img.cols, img.rows);
  if (inside == box && p.pixels.rows == box.height && p.pixels.cols == box.width &&
      p.pixels.channels() == img.channels() && p.three_d == img_3d)
    return;
  if (inside == box && p.pixels.rows == box.height && p.pixels.cols == box.width && img_3d &&
      p.three_d && p.pixels.channels() != img.channels()) {
    if (p.alpha.is_none())
      raisef(PyExc_IndexError,
             "boolean index did not match indexed array along dimension 2; dimension is %d but "
             "corresponding boolean dimension is %d",
             img.channels(), p.pixels.channels());
    cv::Mat transparent(paste_mask.size(), CV_8UC1, cv::Scalar(0));
    kernels::set_where_transparent(transparent, paste_mask, 1);
    const int n = cv::countNonZero(transparent);
    std::string value = np::shape_text({n, img.channels()});
    std::string target = np::shape_text({n, p.pixels.channels()});
    raisef(PyExc_ValueError,
           "shape mismatch: value array of shape %s could not be broadcast to indexing result of shape %s",
           value.c_str(), target.c_str());
  }
  std::string from = p.three_d ? np::shape_text({p.pixels.rows, p.pixels.cols, p.pixels.channels()})
                               : np::shape_text({p.pixels.rows, p.pixels.cols});
  std::string into = img_3d ? np::shape_text({inside.height, inside.width, img.channels()})
                            : np::shape_text({inside.height, inside.width});
  raisef(PyExc_ValueError, "could not broadcast input array from shape %s into shape %s", from.c_str(),
         into.c_str());
}

Ref fit(Call& c, PyObject* fit_method, PyArrayObject* image, const Labels& labels, Patch& p,
        Corner k) {
  const cv::Mat img = np::as_mat(image, "image");
  const int h = static_cast<int>(p.h), w = static_cast<int>(p.w);
  const cv::Rect box(static_cast<int>(k.w_cover), static_cast<int>(k.h_cover), w, h);
  require_inside(k.h_cover, k.w_cover, h, w, labels.H, labels.W, "patch");

  // The mask of the fitting: all opaque, or the transparency at the box's size.
  c.at(96);
  cv::Mat paste_mask;
  if (p.alpha.is_none())
    paste_mask = cv::Mat(p.pixels.size(), p.pixels.type(), cv::Scalar::all(255));
  else
    paste_mask = resize_alpha(p.alpha, h, w);
  c.at(100);
  Ref method = resolve_fit_method(c, fit_method);

  if (equals(method.get(), c.global("FIT_PASTE").get())) {
    c.at(104);
    // An empty patch writes nothing (OpenCV keeps no shape for an empty cut).
    if (h == 0 || w == 0) return Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    require_assignable(img, PyArray_NDIM(image) == 3, p, box, paste_mask);
    Ref out = Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    cv::Mat target = np::as_mat_inplace(np::arr(out), "image");
    cv::Mat region = target(box);
    if (p.alpha.is_none()) {
      p.pixels.copyTo(region);
    } else {
      cv::Mat keep(paste_mask.size(), CV_8UC1, cv::Scalar(0));
      kernels::set_where_transparent(keep, paste_mask, 1);
      kernels::paste_where(region, p.pixels, keep);
    }
    return out;
  }
  c.at(108);
  int flag = clone_flag(c, method.get());
  if (flag < 0) raise(PyExc_Exception, kWrongFitMethod);
  const cv::Point center(box.x + w / 2, box.y + h / 2);
  return seamless_clone(p.pixels, img, paste_mask, center, flag, box);
}

PyObject* overlay_graft(Call& c) {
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
  if (greater(tarv::draw::random(c).get(), prob)) return Ref::borrow(data).release();

  c.at(52);
  Labels labels = label_mask(c, data, bg_mask);
  c.at(57);
  PyArrayObject* img = image_array(image.get());
  c.at(63);
  Patch p = make_patch(c, image.get(), labels, size_ratio, image_source);
  c.at(80);
  Corner k = cover(c, cover_position, labels, p.h, p.w);
  c.at(94);
  Ref result = fit(c, fit_method, img, labels, p, k);
  c.at(115);
  setitem(data, "image", result.get());
  return Ref::borrow(data).release();
}

const FunctionDef kOverlayGraft{
    "overlay_graft", 20,
    "Paste an occluding patch over the labels of a data record.\n"
    "\n"
    "The patch is cut from the image itself or taken from an image source, its\n"
    "brightness is jittered, it is placed across the labels, across one side of\n"
    "the label box or anywhere, and pasted directly or by seamless cloning. The\n"
    "labels are not updated: a covered object keeps its \"mask\" pixels and its\n"
    "\"keypoints\" polygon.\n"
    "\n"
    "    data: the data record, a dict with \"image\" and \"mask\" and/or \"keypoints\".\n"
    "    prob: probability of applying the operation.\n"
    "    cover_position: OCCLUSION_INTER, OCCLUSION_EDGDE or OCCLUSION_RANDOM.\n"
    "    fit_method: FIT_PASTE, FIT_NORMAL, FIT_MIX, FIT_MONO or FIT_RANDOM.\n"
    "    image_source: None (cut the patch from the image), a picture path, a\n"
    "        pattern with '*', a list of paths, or a numpy array.\n"
    "    bg_mask: the background value of the class mask.\n"
    "    size_ratio: (min, max) fraction of the image side for the patch.\n"
    "\n"
    "    Returns the same record, its \"image\" replaced by the new image.\n"
    "\n"
    "    >>> import numpy as np, tarv\n"
    "    >>> data = {\"image\": np.zeros((64, 64, 3), np.uint8), \"mask\": np.zeros((64, 64), np.uint8)}\n"
    "    >>> tarv.overlay_graft(data, prob=1.0, fit_method=tarv.FIT_PASTE) is data\n"
    "    True\n",
    {{"data"},
     {"prob", 0.5},
     {"cover_position", Global{"OCCLUSION_EDGDE"}},
     {"fit_method", Global{"FIT_NORMAL"}},
     {"image_source", None},
     {"bg_mask", 0},
     {"size_ratio", FloatTuple{{0.03125, 0.15625}}}},
    {"image", "mask", "img", "UnderLightScale", "UnderLightShift", "paste_mask", "h", "w", "w_copy",
     "h_copy", "light_scale", "light_shift", "img_copy", "texture", "allh", "allw", "w_cover",
     "h_cover", "img_cover"},
    overlay_graft};
}  // namespace

TARV_MODULE(overlay_graft, "tarv.core.overlay_graft",
            "Over-label graft: an occluding patch pasted over the labels of a data record.",
            {{"Exception", 45}, {"isinstance", 64}, {"str", 64}, {"list", 64}, {"int", 66},
             {"len", 66}, {"max", 83}, {"min", 83}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Import{"glob", 4},
             FromImport{"..utils.span_fit", {"span_fit"}, 6},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 7}, StarImport{".TarV", 8},
             Def{kOverlayGraft}})
