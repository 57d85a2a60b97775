// Paste an occluding patch over the labels of a record; the labels stay as
// they were, so covered objects keep their mask pixels and polygons.
#include "ops/graft.hpp"

#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
using namespace tarv::graft;
namespace np = tarv::np;
namespace kernels = tarv::kernels;
using tarv::View;

// Gives the top-left corner for a patch of h rows and w columns. The position is matched against
// the module's constants one after another, and a value matching none of them ends in the
// exception.
Corner cover(Call& c, PyObject* cover_position, const Labels& labels, long long h, long long w) {
  const long long H = labels.H, W = labels.W;
  if (equals(cover_position, c.global("OCCLUSION_INTER").get())) {
    // Across the label box, or just before its first column or row.
    const LabelBox b = label_box(labels);
    Corner k;
    // The lower bound lets the patch end right before the label box, and the upper one keeps it
    // within the right border. For W = 100, w = 10, c0 = 30 and cL = 50 the draw runs from 20 to
    // 50; with c0 = 4 it starts at 0, and with cL = 95 it stops at 90. The column is drawn before
    // the row, and swapping the two would change the result for a given seed.
    k.w_cover = randint(c, std::max(0LL, b.c0 - w), std::min(W - w, b.cL));
    k.h_cover = randint(c, std::max(0LL, b.r0 - h), std::min(H - h, b.rL));
    return k;
  }
  if (equals(cover_position, c.global("OCCLUSION_EDGDE").get())) return across_edge(c, labels, h, w);
  if (equals(cover_position, c.global("OCCLUSION_RANDOM").get())) return anywhere(c, labels, h, w);
  // This has to leave by throwing, since no return follows it.
  raise(PyExc_Exception, kWrongCoverPosition);
}

// img_copy[paste_mask == 0] = img_cover[paste_mask == 0], then img[box] =
// img_copy: both need the patch to fill the box of the image exactly; the
// errors are NumPy's, from the first statement that cannot run.
void require_assignable(const View& img, const Patch& p, const Box& box, const View& paste_mask) {
  const View& px = p.pixels.view;
  const bool img_3d = img.ndim == 3;
  // Counts the box rows that really lie in the image, as a slice would. With top 60, h 10 and 64
  // image rows it is 64 - 60 = 4, so the box is not filled. The earlier inside check used the
  // labels' size, which need not be the image's.
  const long long in_h = std::min(box.top + box.h, static_cast<long long>(img.rows())) - box.top;
  const long long in_w = std::min(box.left + box.w, static_cast<long long>(img.cols())) - box.left;
  const bool fills = in_h == box.h && in_w == box.w && px.rows() == box.h && px.cols() == box.w;
  // Passing takes equal box sizes, equal channel counts and the same number of dimensions. A
  // two-dimensional patch is therefore turned down for an image of shape (h, w, 1), although both
  // have one channel.
  if (fills && px.channels() == img.channels() && p.three_d == img_3d) return;
  if (fills && img_3d && p.three_d && px.channels() != img.channels()) {
    // For an opaque patch the fitting mask has the patch's own shape, channels included, so the
    // first mismatch is in the boolean index itself.
    if (p.alpha.is_none())
      raisef(PyExc_IndexError,
             "boolean index did not match indexed array along dimension 2; dimension is %lld but "
             "corresponding boolean dimension is %lld",
             static_cast<long long>(img.channels()), static_cast<long long>(px.channels()));
    // With an alpha the mask is two-dimensional and indexes both arrays, so it is the assignment
    // that fails. The transparent pixels are counted just to word the message: 40 of them, a
    // 3-channel image and a 4-channel patch give (40, 3) against (40, 4).
    np::Array transparent = np::zeros({paste_mask.rows(), paste_mask.cols()}, NPY_UBYTE);
    kernels::set_where_transparent(transparent.view, paste_mask, 1);
    const npy_intp n = kernels::count_nonzero(transparent.view);
    std::string value = np::shape_text({n, img.channels()});
    std::string target = np::shape_text({n, px.channels()});
    raisef(PyExc_ValueError,
           "shape mismatch: value array of shape %s could not be broadcast to indexing result of shape %s",
           value.c_str(), target.c_str());
  }
  // The remaining mismatches belong to the final assignment into the box. Each shape names its
  // channel axis only if that array has one.
  std::string from = p.three_d ? np::shape_text({px.rows(), px.cols(), px.channels()})
                               : np::shape_text({px.rows(), px.cols()});
  std::string into = img_3d ? np::shape_text({in_h, in_w, img.channels()}) : np::shape_text({in_h, in_w});
  raisef(PyExc_ValueError, "could not broadcast input array from shape %s into shape %s", from.c_str(),
         into.c_str());
}

// Returns a new array for a direct paste and the result of seamless cloning for the other methods.
// The corner is checked against the label size before any mask is built.
Ref fit(Call& c, PyObject* fit_method, PyArrayObject* image, const Labels& labels, Patch& p,
        Corner k) {
  const View img = np::view(image);
  const long long h = p.h, w = p.w;
  const Box box{k.h_cover, k.w_cover, h, w};
  require_inside(k.h_cover, k.w_cover, h, w, labels.H, labels.W, "patch");

  // The mask of the fitting: all opaque, or the transparency at the box's size.
  c.at(96);
  np::Array paste_mask;
  if (p.alpha.is_none()) {
    const View& px = p.pixels.view;
    // The opaque mask copies the shape and the dtype of the patch, so that it matches the patch
    // pixel for pixel, and is then filled with 255.
    paste_mask = p.three_d ? np::empty({px.rows(), px.cols(), px.channels()}, PyArray_TYPE(p.pixels.get()))
                           : np::empty({px.rows(), px.cols()}, PyArray_TYPE(p.pixels.get()));
    check(PyArray_FillWithScalar(paste_mask.get(), obj(255).get()));
  } else {
    // The alpha is brought to the box's size so that each mask pixel lines up with one patch
    // pixel.
    paste_mask = resize_alpha(c, p.alpha, h, w);
  }
  c.at(100);
  // The tests below use this resolved value, not the argument, so a method that stands for a
  // choice among others is settled once.
  Ref method = resolve_fit_method(c, fit_method);

  if (equals(method.get(), c.global("FIT_PASTE").get())) {
    c.at(104);
    // An empty patch writes nothing.
    if (h == 0 || w == 0) return Ref::steal(PyArray_NewCopy(image, NPY_CORDER));
    // The kernels below write through plain views, so mismatched shapes have to be caught here.
    // The empty-patch return comes first, so such a patch does not reach this check.
    require_assignable(img, p, box, paste_mask.view);
    np::Array out = np::copy(image);
    // The region is a view into the copy's memory: writing to it changes out and leaves the given
    // image as it was.
    const View region = out.view.box(box.top, box.top + h, box.left, box.left + w);
    if (p.alpha.is_none()) {
      kernels::copy(region, p.pixels.view);
    } else {
      // Here 1 marks the transparent pixels, where the image must show through; the patch is
      // written to the others.
      np::Array keep = np::zeros({h, w}, NPY_UBYTE);
      kernels::set_where_transparent(keep.view, paste_mask.view, 1);
      kernels::paste_where(region, p.pixels.view, keep.view);
    }
    return std::move(out.object);
  }
  c.at(108);
  int flag = clone_flag(c, method.get());
  // A negative flag means that the method is none of the cloning ones; direct paste was already
  // handled above.
  if (flag < 0) raise(PyExc_Exception, kWrongFitMethod);
  // Seamless cloning takes the centre of the patch, x first, not its corner. The halves are
  // integer divisions: left 20 and w 11 give x = 25.
  return seamless_clone(c, p.pixels.object.get(), image, paste_mask.object.get(), box.left + w / 2,
                        box.top + h / 2, flag, box);
}

// The order of the steps is fixed by what each one needs: the labels set the limits for the patch,
// the patch size is needed to place the corner, and the fit needs all three.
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
  // The call is skipped when the draw is above prob: with prob 0.5, a draw of 0.7 skips and 0.3
  // goes on. At prob 1.0 no draw from [0, 1) can skip.
  if (greater(tarv::draw::random(c).get(), prob)) return Ref::borrow(data).release();

  c.at(52);
  Labels labels = label_mask(c, data, bg_mask);
  c.at(57);
  PyArrayObject* caller = image_array(image.get());
  // working owns the array that img points into, and image owns the one behind caller, so both
  // references must live until the result is made.
  Ref working = native_order(caller);
  PyArrayObject* img = np::arr(working);
  c.at(63);
  Patch p = make_patch(c, np::obj(img), labels, size_ratio, image_source);
  c.at(80);
  Corner k = cover(c, cover_position, labels, p.h, p.w);
  c.at(94);
  // The work is done on the native-order array, so the result is converted back by reference to
  // the caller's array.
  Ref result = caller_type(fit(c, fit_method, img, labels, p, k), caller);
  c.at(115);
  // This is the function's one write to the record, made after everything that can fail in the
  // fitting, and it touches no label.
  setitem(data, "image", result.get());
  return Ref::borrow(data).release();
}

// The default size_ratio is 1/32 to 5/32 of a side: 2 to 10 pixels for the 64-pixel image of the
// example.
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

// The OCCLUSION_ and FIT_ names, used as defaults and read through c.global, can come only from
// the star import among these entries.
TARV_MODULE(overlay_graft, "tarv.core.overlay_graft",
            "Over-label graft: an occluding patch pasted over the labels of a data record.",
            {{"Exception", 45}, {"isinstance", 64}, {"str", 64}, {"list", 64}, {"int", 66},
             {"len", 66}, {"max", 83}, {"min", 83}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Import{"glob", 4},
             FromImport{"..utils.span_fit", {"span_fit"}, 6},
             FromImport{"..utils.outline_raster", {"outline_raster"}, 7}, StarImport{".TarV", 8},
             Def{kOverlayGraft}})
