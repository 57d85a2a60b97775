// A second picture scaled to the first image by its long side.
#include "bridge/cv2.hpp"
#include "bridge/draw.hpp"
#include "kernels/pixels.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace cv2 = tarv::cv2;
namespace draw = tarv::draw;

// int(a / b * c), in the interpreter's arithmetic.
Ref scaled(PyObject* a, PyObject* b, PyObject* c) {
  // The division runs first and the truncation last; another order could round differently and
  // shift a side by a pixel.
  return to_int(mul(truediv(a, b).get(), c).get());
}

// A 2-D picture becomes (h, w, 1), so that its shape can be unpacked into three values; one with
// any other number of axes is passed on as it is.
Ref with_channel_axis(Call& c, PyObject* picture) {
  Py_ssize_t dims = PyObject_Length(getattr(picture, "shape").get());
  if (dims == -1) raise();
  if (dims == 2) {
    Ref np_ = c.global("np");
    Ref kwargs = Ref::steal(Py_BuildValue("{s:i}", "axis", 2));
    Ref args = tuple({Ref::borrow(picture)});
    return Ref::steal(PyObject_Call(getattr(np_, "expand_dims").get(), args.get(), kwargs.get()));
  }
  return Ref::borrow(picture);
}

PyObject* span_fit(Call& c) {
  c.at(14);
  Ref image = with_channel_axis(c, c[0]);
  c.at(16);
  Ref image2 = with_channel_axis(c, c[1]);
  PyObject* size_ratio = c[2];

  Ref img[3], wm[3];
  c.at(18);
  unpack(getattr(image, "shape").get(), img, 3);
  c.at(19);
  unpack(getattr(image2, "shape").get(), wm, 3);
  Ref &img_h = img[0], &img_w = img[1], &img_c = img[2];
  Ref &wm_h = wm[0], &wm_w = wm[1];

  Ref re_w, re_h;
  c.at(21);
  if (greater(wm_w.get(), wm_h.get())) {
    c.at(22);
    Ref low = to_int(mul(img_w.get(), getitem(size_ratio, 0LL).get()).get());
    Ref high = to_int(mul(img_w.get(), getitem(size_ratio, 1LL).get()).get());
    re_w = draw::randint(c, low, high);
    c.at(23);
    re_h = scaled(re_w.get(), wm_w.get(), wm_h.get());
    if (greater(re_h.get(), img_h.get())) {
      c.at(25);
      re_h = sub(img_h.get(), obj(1).get());
      re_w = scaled(re_h.get(), wm_h.get(), wm_w.get());
    }
  } else {
    c.at(28);
    Ref low = to_int(mul(img_h.get(), getitem(size_ratio, 0LL).get()).get());
    Ref high = to_int(mul(img_h.get(), getitem(size_ratio, 1LL).get()).get());
    re_h = draw::randint(c, low, high);
    c.at(29);
    re_w = scaled(re_h.get(), wm_h.get(), wm_w.get());
    if (greater(re_w.get(), img_w.get())) {
      c.at(31);
      re_w = sub(img_w.get(), obj(1).get());
      re_h = scaled(re_w.get(), wm_w.get(), wm_h.get());
    }
  }

  // A side truncated to 0 (a tiny image or ratio, a very elongated picture)
  // becomes 1: the picture still has a size cv2 can resize it to.
  if (PyLong_CheckExact(re_w.get()) && !truth(re_w)) re_w = obj(1);
  if (PyLong_CheckExact(re_h.get()) && !truth(re_h)) re_h = obj(1);
  c.at(34);
  Ref resized = cv2::resize(c, image2.get(), re_w, re_h);
  PyArrayObject* scaled_picture = np::require_array(resized.get(), "the resized picture");
  c.at(35);
  if (PyArray_NDIM(scaled_picture) == 2) {
    // cv2 hands a one-channel result back without its channel axis: a view
    // with the axis restored.
    npy_intp dims[3] = {PyArray_DIM(scaled_picture, 0), PyArray_DIM(scaled_picture, 1), 1};
    PyArray_Dims shape{dims, 3};
    resized = Ref::steal(PyArray_Newshape(scaled_picture, &shape, NPY_CORDER));
    scaled_picture = np::arr(resized);
  }
  c.at(36);
  const long long target = as_long(img_c.get());
  const long long have = PyArray_NDIM(scaled_picture) == 3 ? PyArray_DIM(scaled_picture, 2) : 1;
  if (have == target) return tuple({resized, re_h, re_w}).release();
  if (have > target) {
    // Its first img_c channels: a view of the scaled picture.
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    Ref first = Ref::steal(PySlice_New(nullptr, obj(target).get(), nullptr));
    return tuple({getitem(resized, tuple({all, all, first})), re_h, re_w}).release();
  }
  // Channels repeated or added: a new array.
  const tarv::View v = np::view(scaled_picture);
  np::Array out = np::empty({v.rows(), v.cols(), target}, PyArray_TYPE(scaled_picture));
  tarv::kernels::match_channels(v, out.view);
  return tuple({out.object, re_h, re_w}).release();
}

const FunctionDef kSpanFit{
    "span_fit", 13, nullptr,
    {{"image"}, {"image2", {}, Declared::None, evaluate("np.ndarray")}, {"size_ratio"}},
    {"img_h", "img_w", "img_c", "wm_h", "wm_w", "wm_c", "re_w", "re_h"},
    span_fit};
}  // namespace

TARV_MODULE(span_fit, "tarv.utils.span_fit",
            "Scale a second picture to an image by its long side.", {{"len", 14}, {"int", 22}},
            {Import{"numpy", 1, "np"}, Import{"cv2", 2}, Import{"random", 3}, Def{kSpanFit}})
