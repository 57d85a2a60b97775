// Stamp a watermark picture onto an image: scaled to the image, placed at an
// anchor or at random, transparent by its alpha channel or a threshold, and
// pasted or seamlessly cloned.
#include "ops/graft.hpp"

#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
using namespace tarv::graft;
namespace np = tarv::np;
namespace draw = tarv::draw;
namespace kernels = tarv::kernels;
using tarv::View;
using tarv::load;
using tarv::store;

// Serves two checks: emblem_stamp raises it itself for None, and resolve_source receives it for
// the other inputs.
constexpr const char* kWrongWatermarkType =
    "Wrong watermark type, it should be one of str picture path, str folder path which contains "
    "'*.[extension]', list picture path or numpy ndarray.";

// Half-open pixel box of the watermark in image coordinates: rows top to bottom - 1, columns left
// to right - 1. place() derives bottom and right from the scaled size, so the box keeps that size
// even where it reaches past the image.
struct Placement {
  long long top = 0, left = 0, bottom = 0, right = 0;
};

// The anchor chain: top first, then left, each drawn where the anchor insets.
Placement place(Call& c, PyObject* position, long long img_h, long long img_w, long long re_h,
          long long re_w) {
  // The largest inset is a quarter of the watermark's own side, cut to a whole number: re_w = 50
  // gives 12. A side under 4 gives 0, so the watermark then sits on the border.
  const long long offset_x = static_cast<long long>(static_cast<double>(re_w) * 0.25);
  const long long offset_y = static_cast<long long>(static_cast<double>(re_h) * 0.25);
  // The constants are looked up in the module's globals and compared by Python equality, so a
  // number drawn by the caller matches an anchor as well as the constant itself does.
  auto is = [&](const char* name) { return equals(position, c.global(name).get()); };
  auto inset_y = [&] { return randint(c, 0, offset_y); };
  auto inset_x = [&] { return randint(c, 0, offset_x); };
  Placement b;
  // Top has to be drawn before left in each branch: swapping the two calls would hand each draw to
  // the other coordinate and change the results of seeded runs.
  if (is("WATERMARK_UPLEFT")) {
    b.top = inset_y();
    b.left = inset_x();
  } else if (is("WATERMARK_UP")) {
    b.top = inset_y();
    // Each side is halved on its own, which can differ by one from halving the difference: img_w =
    // 100 and re_w = 51 give 50 - 25 = 25, not 24.
    b.left = img_w / 2 - re_w / 2;
  } else if (is("WATERMARK_UPRIGHT")) {
    b.top = inset_y();
    // Measured back from the right border: img_w = 200, re_w = 40 and an inset of 7 give left =
    // 153, so right becomes 193.
    b.left = img_w - re_w - inset_x();
  } else if (is("WATERMARK_CENTER")) {
    b.top = img_h / 2 - re_h / 2;
    b.left = img_w / 2 - re_w / 2;
  } else if (is("WATERMARK_DOWNLEFT")) {
    b.top = img_h - re_h - inset_y();
    b.left = inset_x();
  } else if (is("WATERMARK_DOWN")) {
    b.top = img_h - re_h - inset_y();
    b.left = img_w / 2 - re_w / 2;
  } else if (is("WATERMARK_DOWNRIGHT")) {
    b.top = img_h - re_h - inset_y();
    b.left = img_w - re_w - inset_x();
  } else if (is("WATERMARK_RANDOM_ALL")) {
    // Needs a watermark no larger than the image; with a taller or wider one the upper bound is
    // negative and the range is empty.
    b.top = randint(c, 0, img_h - re_h);
    b.left = randint(c, 0, img_w - re_w);
  } else {
    raise(PyExc_Exception, "Wrong watermark_position value. See tarv.core.TarV for parameters.");
  }
  // An inset anchor can reach past the border for a large watermark: keep a
  // watermark that fits inside the image wholly inside it.
  if (re_h <= img_h && re_w <= img_w) {
    // With img_h = 100 and re_h = 90 the inset may be up to 22; a draw of 20 would end at row 110,
    // so top is pulled back to 10. The enclosing test also keeps the upper bounds at 0 or more,
    // which std::clamp requires.
    b.top = std::clamp(b.top, 0LL, img_h - re_h);
    b.left = std::clamp(b.left, 0LL, img_w - re_w);
  }
  b.bottom = b.top + re_h;
  b.right = b.left + re_w;
  return b;
}

// mask = zeros_like(watermark); mask[watermark > thresh] = 255
template <class T>
void threshold_typed(const View& wm, double thresh, bool float_thresh, long long ithresh, const View& mask) {
  // The comparison depends on the element type. For float the threshold is first rounded to float,
  // so a stored 0.1f is not above a threshold of 0.1, though it would be in double. For uint64_t a
  // negative integer threshold counts every value as above; casting -1 to unsigned would instead
  // make it the largest value and let nothing pass.
  auto above = [&](T v) {
    if constexpr (std::is_same_v<T, float>)
      return v > static_cast<float>(float_thresh ? thresh : static_cast<double>(ithresh));
    else if constexpr (std::is_floating_point_v<T>)
      return v > (float_thresh ? thresh : static_cast<double>(ithresh));
    else if constexpr (std::is_same_v<T, uint64_t>)
      return float_thresh ? static_cast<double>(v) > thresh : (ithresh < 0 || v > static_cast<uint64_t>(ithresh));
    else
      return float_thresh ? static_cast<double>(v) > thresh : static_cast<long long>(v) > ithresh;
  };
  const int64_t n = wm.channels();
  // Plain indexing through a T pointer is valid only for aligned elements lying side by side in a
  // row. Rows are still located one at a time, so gaps between rows do no harm.
  if (wm.packed_rows() && tarv::aligned_for<T>(wm)) {
    // mask is a new C-contiguous array of the watermark's shape and type
    for (int64_t y = 0; y < wm.rows(); ++y) {
      const T* in = reinterpret_cast<const T*>(wm.ptr(y));
      T* out = reinterpret_cast<T*>(mask.ptr(y));
      for (int64_t i = 0, e = wm.cols() * n; i < e; ++i) out[i] = above(in[i]) ? T(255) : T(0);
    }
    return;
  }
  // The general route steps by each view's own channel stride and goes through load and store, so
  // it also serves watermarks whose elements are spaced out or unaligned.
  const int64_t ws = wm.channel_stride(), ms = mask.channel_stride();
  for (int64_t y = 0; y < wm.rows(); ++y)
    for (int64_t x = 0; x < wm.cols(); ++x) {
      const char* in = wm.ptr(y, x);
      char* out = mask.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) store<T>(out + k * ms, above(load<T>(in + k * ws)) ? T(255) : T(0));
    }
}

// Builds a mask of the watermark's shape and type, 255 where a value is strictly above the
// threshold and 0 elsewhere. Python floats and integers are handled natively; Int8 is left to
// NumPy because 255 is outside its range of -128 to 127, and so is an integer too large for long
// long.
np::Array threshold_mask(Call& c, const Ref& watermark, const View& wm, PyObject* thresh) {
  int overflow = 0;
  if ((PyFloat_Check(thresh) || PyLong_Check(thresh)) && tarv::is_numeric(wm.type) &&
      wm.type != tarv::DType::Int8) {
    bool is_float = PyFloat_Check(thresh);
    double d = is_float ? PyFloat_AsDouble(thresh) : 0;
    long long i = is_float ? 0 : PyLong_AsLongLongAndOverflow(thresh, &overflow);
    // The error state is tested rather than the result, because -1 is a legitimate threshold and
    // is also what an overflowing conversion returns; overflow sets no exception and falls through
    // to NumPy below.
    if (PyErr_Occurred()) raise();
    if (!overflow) {
      np::Array mask = np::zeros_like(np::arr(watermark));
      tarv::visit_numeric(wm.type, [&]<class T>() { threshold_typed<T>(wm, d, is_float, i, mask.view); });
      return mask;
    }
  }
  // Other thresholds (NumPy scalars, ...) are compared by NumPy itself.
  Ref m = call(getattr(c.global("np"), "zeros_like"), watermark);
  Ref above = Ref::steal(PyObject_RichCompare(watermark.get(), thresh, Py_GT));
  setitem(m.get(), above.get(), obj(255).get());
  return np::wrap(m, "mask");
}

// Raised in the plain paste when box and image disagree, with NumPy's wording for a boolean index
// of the wrong shape. The arguments are the axis, the image's extent there and the mask's.
[[noreturn]] void boolean_index_mismatch(long long dim, long long size, long long mask_size) {
  raisef(PyExc_IndexError,
         "boolean index did not match indexed array along dimension %lld; dimension is %lld but "
         "corresponding boolean dimension is %lld",
         dim, size, mask_size);
}

// Runs in a fixed order: the probability draw, loading, scaling, placement, the mask, then paste
// or clone. Random draws come from shared generators, so moving a step that draws changes seeded
// results. The plain paste writes into the caller's image and returns that same object.
PyObject* emblem_stamp(Call& c) {
  PyObject* image = c[0];
  PyObject* watermark_arg = c[1];
  PyObject* watermark_position = c[2];
  PyObject* fit_method = c[3];
  PyObject* prob = c[4];
  PyObject* size_ratio = c[5];
  PyObject* thresh = c[6];

  c.at(37);
  // The test is strict and random() stays below 1, so prob = 1.0 always applies the stamp. The
  // draw is made even then, and a skipped call returns the caller's own image untouched.
  if (greater(draw::random(c).get(), prob)) return Ref::borrow(image).release();

  c.at(40);
  Source source = [&] {
    if (watermark_arg == Py_None) raise(PyExc_Exception, kWrongWatermarkType);
    return resolve_source(c, watermark_arg, kWrongWatermarkType, Alpha::ThreeAxes);
  }();
  Ref watermark_mask = source.alpha;

  c.at(54);
  Ref shape[3];
  // Three values are unpacked, so the image needs three axes even though the channel count is not
  // used here.
  unpack(getattr(image, "shape").get(), shape, 3);
  const long long img_h = as_long(shape[0].get()), img_w = as_long(shape[1].get());

  c.at(56);
  Ref fitted = call(c.global("span_fit"), Ref::borrow(image), source.picture, Ref::borrow(size_ratio));
  Ref parts[3];
  unpack(fitted.get(), parts, 3);
  Ref watermark = parts[0];
  const long long re_h = as_long(parts[1].get()), re_w = as_long(parts[2].get());

  c.at(62);
  Ref position = Ref::borrow(watermark_position);
  // The drawn number is compared with the anchor constants in place(), so an anchor can be picked
  // only if its constant equals one of 1 to 7.
  if (equals(position.get(), c.global("WATERMARK_RANDOM_ANCHOR").get())) position = draw::randint(c, 1, 7);
  c.at(65);
  Placement box = place(c, position.get(), img_h, img_w, re_h, re_w);

  c.at(90);
  np::Array wm = np::wrap(watermark, "the scaled watermark");
  // The opaque mask is 255 everywhere: the plain paste needs none and copies
  // the whole watermark; it is made only for the seamless modes.
  enum class Kind { Opaque, Alpha, Threshold } kind = Kind::Opaque;
  np::Array mask;
  // A threshold takes precedence over the picture's alpha. The test is against None, so a
  // threshold of 0 still counts as given.
  if (thresh != Py_None) {
    mask = threshold_mask(c, watermark, wm.view, thresh);
    kind = Kind::Threshold;
  } else if (!watermark_mask.is_none()) {
    // The alpha belongs to the unscaled picture, so it is brought to the scaled size to line up
    // with the watermark pixel for pixel.
    mask = resize_alpha(c, watermark_mask, re_h, re_w);
    kind = Kind::Alpha;
  }
  auto opaque_mask = [&] {
    np::Array m = np::zeros_like(wm.get());
    check(PyArray_FillWithScalar(m.get(), obj(255).get()));
    return m;
  };
  // Where 255 does not fit the watermark's type NumPy's error stands.
  if (kind == Kind::Opaque && wm.view.type == tarv::DType::Int8) mask = opaque_mask();

  c.at(98);
  // Used only by the seamless modes. Halves round down: left = 10 and right = 25 give 10 + 7 = 17.
  const long long center_x = box.left + (box.right - box.left) / 2;
  const long long center_y = box.top + (box.bottom - box.top) / 2;
  c.at(100);
  Ref method = resolve_fit_method(c, fit_method);

  PyArrayObject* img = np::require_array(image, "image");
  if (equals(method.get(), c.global("FIT_PASTE").get())) {
    c.at(103);
    const View whole = np::view(img);
    // Counts the box rows that lie inside the image: top = -10, bottom = 30 in a 100-row image
    // leaves 30 of 40, which the check below refuses. A box wholly outside clamps to equal ends
    // and counts 0.
    const long long in_h = std::clamp(box.bottom, 0LL, static_cast<long long>(whole.rows())) -
                           std::clamp(box.top, 0LL, static_cast<long long>(whole.rows()));
    const long long in_w = std::clamp(box.right, 0LL, static_cast<long long>(whole.cols())) -
                           std::clamp(box.left, 0LL, static_cast<long long>(whole.cols()));
    if (std::max(in_h, 0LL) != re_h) boolean_index_mismatch(0, std::max(in_h, 0LL), re_h);
    if (std::max(in_w, 0LL) != re_w) boolean_index_mismatch(1, std::max(in_w, 0LL), re_w);
    // This view shares the image's memory, so writing through it changes the image. The two checks
    // above guarantee that the box is not cut short.
    const View mask_tmp = whole.box(box.top, box.bottom, box.left, box.right);
    // An opaque stamp has no mask array, so the watermark's channel count stands in for it. A
    // single-channel mask passes for any image, as it applies to whole pixels.
    const int64_t mask_channels = kind == Kind::Opaque ? wm.view.channels() : mask.view.channels();
    if (mask_channels > 1 && mask_channels != mask_tmp.channels())
      boolean_index_mismatch(2, mask_tmp.channels(), mask_channels);
    if (wm.view.channels() != mask_tmp.channels())
      raisef(PyExc_ValueError, "the watermark (%lld channels) does not match the image (%lld channels)",
             static_cast<long long>(wm.view.channels()), static_cast<long long>(mask_tmp.channels()));
    if (kind != Kind::Opaque && !kernels::mask_type(mask.view))
      raisef(PyExc_TypeError, "the transparency mask has an unsupported element type (%.100s)",
             PyArray_DESCR(mask.get())->typeobj->tp_name);
    // Direct writing needs matching type and axis count and a writeable image; a read-only image
    // goes on to NumPy's assignment below.
    if (PyArray_TYPE(img) == PyArray_TYPE(wm.get()) && np::dtype(img) == wm.view.type &&
        PyArray_NDIM(img) == PyArray_NDIM(wm.get()) && PyArray_ISWRITEABLE(img) &&
        wm.view.type != tarv::DType::Other) {
      // One element type in one byte order: the watermark's values go straight
      // into the image where the mask is set; elsewhere the image keeps its own.
      c.at(105);
      // A two-axis mask decides for whole pixels, any other mask for each channel separately. The
      // final true selects copying where the mask is set; the later call passes false to copy
      // where it is 0.
      if (kind == Kind::Opaque)
        kernels::copy(mask_tmp, wm.view);
      else if (mask.view.channels() == 1 && mask.view.ndim == 2)
        kernels::paste_opaque(mask_tmp, wm.view, mask.view);
      else
        kernels::copy_elements_where(mask_tmp, wm.view, mask.view, true);
      return Ref::borrow(image).release();
    }
    // A box that passed the size checks fits the image and was clamped in place(), so neither
    // start is negative; Python would count a negative start from the far end.
    Ref rows = Ref::steal(PySlice_New(obj(box.top).get(), obj(box.bottom).get(), nullptr));
    Ref cols = Ref::steal(PySlice_New(obj(box.left).get(), obj(box.right).get(), nullptr));
    if (kind == Kind::Opaque) {
      // The whole watermark, with NumPy's own assignment (which casts it to
      // the image's element type).
      c.at(105);
      setitem(image, tuple({rows, cols}).get(), watermark.get());
      return Ref::borrow(image).release();
    }
    // The watermark where the mask is set, the image where it is 0.
    np::Array stamped = np::copy(wm.get());
    // The image's pixels are merged into a copy of the watermark, so the scaled watermark array
    // itself stays unchanged.
    View under = mask_tmp;
    Ref under_cast;
    if (np::dtype(img) != wm.view.type || PyArray_TYPE(img) != PyArray_TYPE(wm.get())) {
      // A watermark of another element type (a 16-bit file, a float array)
      // takes the image's values cast to its type, as NumPy's assignment does.
      Ref part = getitem(image, tuple({rows, cols}).get());
      under_cast = Ref::steal(PyArray_Cast(np::arr(part), PyArray_TYPE(wm.get())));
      under = np::view(np::arr(under_cast));
    }
    const View& m = mask.view;
    if (m.channels() == 1 && m.ndim == 2) {
      // A per-pixel mask: whole pixels of the image where it is 0.
      kernels::paste_where(stamped.view, under, m);
    } else {
      // A per-channel mask: single channel values of the image where it is 0.
      kernels::copy_elements_where(stamped.view, under, m, false);
    }
    c.at(105);
    // image[top:bottom, left:right] = watermark, with NumPy's own assignment
    // (which casts the watermark to the image's element type).
    setitem(image, tuple({rows, cols}).get(), stamped.object.get());
    return Ref::borrow(image).release();
  }
  c.at(108);
  // A negative flag means the method is not one of the cloning modes; FIT_PASTE has already
  // returned above.
  int flag = clone_flag(c, method.get());
  if (flag < 0) raise(PyExc_Exception, kWrongFitMethod);
  // The seamless route has not passed the paste branch's size checks, so the box is checked here
  // before cloning.
  require_inside(box.top, box.left, re_h, re_w, PyArray_DIM(img, 0), PyArray_DIM(img, 1), "watermark");
  if (kind == Kind::Opaque) mask = opaque_mask();
  return seamless_clone(c, wm.object.get(), img, mask.object.get(), center_x, center_y, flag,
                        tarv::graft::Box{box.top, box.left, re_h, re_w})
      .release();
}

// The parameter table's order must match the indices c[0] to c[6] read in emblem_stamp: moving an
// entry here would hand the function the wrong argument.
const FunctionDef kEmblemStamp{
    "emblem_stamp", 13,
    "Stamp a watermark onto an image.\n"
    "\n"
    "The watermark is scaled to the image by its long side, placed at one of\n"
    "seven anchors, at a random anchor or anywhere, made transparent by its\n"
    "alpha channel or by a threshold, and pasted or seamlessly cloned.\n"
    "\n"
    "    image: the image, an array of shape (height, width, channels). The plain\n"
    "        paste writes into it; the seamless modes return a new array.\n"
    "    watermark: a picture path, a pattern with '*', a list of paths, or a\n"
    "        numpy array.\n"
    "    watermark_position: WATERMARK_UPLEFT ... WATERMARK_DOWNRIGHT,\n"
    "        WATERMARK_RANDOM_ANCHOR or WATERMARK_RANDOM_ALL.\n"
    "    fit_method: FIT_PASTE, FIT_NORMAL, FIT_MIX, FIT_MONO or FIT_RANDOM.\n"
    "    prob: probability of applying the operation.\n"
    "    size_ratio: (min, max) fraction of the image side for the watermark's\n"
    "        long side.\n"
    "    thresh: None, or a value: watermark values at or below it are\n"
    "        transparent (each channel on its own).\n"
    "\n"
    "    Returns the image.\n",
    {{"image"},
     {"watermark"},
     {"watermark_position", Global{"WATERMARK_RANDOM_ANCHOR"}},
     {"fit_method", Global{"FIT_PASTE"}},
     {"prob", 1.0},
     {"size_ratio", FloatTuple{{0.125, 0.5}}},
     {"thresh", None}},
    {"watermark_mask", "img_h", "img_w", "img_c", "re_h", "re_w", "coords", "offset_x", "offset_y",
     "center", "mask_tmp"},
    emblem_stamp};
}  // namespace

// The imports bind the names that the code fetches with c.global at run time, such as np, random
// and span_fit. No entry names the WATERMARK_ and FIT_ constants, so they have to arrive through
// the star import.
TARV_MODULE(emblem_stamp, "tarv.core.emblem_stamp",
            "Watermark stamping: a watermark picture scaled, placed and fitted into an image.",
            {{"Exception", 41}, {"isinstance", 41}, {"str", 41}, {"list", 45}, {"len", 43},
             {"int", 58}},
            {Import{"random", 1}, Import{"cv2", 2}, Import{"numpy", 3, "np"}, Import{"glob", 4},
             StarImport{"..core.TarV", 6}, FromImport{"..utils.span_fit", {"span_fit"}, 7},
             Def{kEmblemStamp}})
