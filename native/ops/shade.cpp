#include "ops/shade.hpp"

#include "bridge/draw.hpp"
#include "bridge/numpy.hpp"
#include "kernels/shade.hpp"

namespace tarv::shade {

namespace {
using namespace host;

Ref np_attr(Call& c, const char* name) { return getattr(c.global("np"), name); }

// np.expand_dims(a, axis=1)
Ref expand_dims(Call& c, const Ref& a) {
  Ref f = np_attr(c, "expand_dims");
  return call_kw(f, {a}, {{"axis", obj(1)}});
}

Py_ssize_t dims_of(PyObject* image) {
  Py_ssize_t n = PyObject_Length(getattr(image, "shape").get());
  if (n < 0) raise();
  return n;
}

// ---- the one-pass sum ------------------------------------------------------------

// `weight` seen with the shape of `image` by NumPy's broadcasting (axes
// aligned at the end; an axis of length 1, or a missing one, repeats with
// stride 0). False when it does not broadcast to exactly the image's shape.
bool broadcast(const View& w, const View& img, View& out) {
  if (w.ndim > img.ndim) return false;
  out = View{};
  out.data = w.data;
  out.ndim = img.ndim;
  out.type = w.type;
  out.itemsize = w.itemsize;
  const int lead = img.ndim - w.ndim;
  for (int d = 0; d < img.ndim; ++d) {
    out.shape[d] = img.shape[d];
    const int from = d - lead;
    if (from < 0 || (w.shape[from] == 1 && img.shape[d] != 1)) continue;  // stride 0
    if (w.shape[from] != img.shape[d]) return false;
    out.strides[d] = w.strides[from];
  }
  return true;
}

// A new array of the image's dtype for `(image + weight).astype(image.dtype)`,
// laid out as NumPy lays out that result: the sum's memory order is the one
// NumPy's iterator picks for the two operands, and astype keeps it.
Ref result_array(PyArrayObject* image, PyArrayObject* weight) {
  PyArrayObject* ops[3] = {image, weight, nullptr};
  npy_uint32 op_flags[3] = {NPY_ITER_READONLY, NPY_ITER_READONLY,
                            NPY_ITER_WRITEONLY | NPY_ITER_ALLOCATE | NPY_ITER_NO_SUBTYPE};
  PyArray_Descr* types[3] = {nullptr, nullptr, PyArray_DESCR(image)};
  NpyIter* it = NpyIter_MultiNew(3, ops, NPY_ITER_ZEROSIZE_OK | NPY_ITER_REFS_OK, NPY_KEEPORDER,
                                 NPY_NO_CASTING, op_flags, types);
  if (!it) raise();
  PyArrayObject* sum = NpyIter_GetOperandArray(it)[2];
  Ref held = Ref::borrow(np::obj(sum));
  if (NpyIter_Deallocate(it) != NPY_SUCCEED) raise();
  if (PyArray_IS_C_CONTIGUOUS(sum) && PyArray_SIZE(sum) > 0) return held;
  PyArray_Descr* descr = PyArray_DESCR(image);
  Py_INCREF(descr);
  return Ref::steal(PyArray_NewLikeArray(sum, NPY_KEEPORDER, descr, 0));
}

// `image + weight` clipped to 0..255 and cast back to the image's dtype,
// with channel 3 of a four-channel colour image kept, in one pass over the
// image. Empty where NumPy's own statements would do more than compute: when
// the operands are not plain arrays of types the kernel takes, and wherever
// NumPy would warn (a NaN offset cast to an integer type; an addition that
// overflows or is invalid; comparisons meeting NaN, about which some NumPy
// releases warn): NumPy then evaluates the statements themselves.
Ref one_pass(PyObject* image, PyObject* weight, bool colour) {
  np::ensure();
  if (!PyArray_CheckExact(image) || !PyArray_CheckExact(weight)) return {};
  PyArrayObject* img = np::arr(image);
  PyArrayObject* wt = np::arr(weight);
  const DType type = np::dtype(img);
  if (!is_numeric(type) || np::dtype(wt) != DType::Float64) return {};
  const int nd = PyArray_NDIM(img);
  if (nd < 2 || nd > 3 || PyArray_NDIM(wt) > nd) return {};
  const View src = np::view(img), w = np::view(wt);
  View ramp;
  if (!broadcast(w, src, ramp)) return {};
  const bool floating = type == DType::Float32 || type == DType::Float64;
  if (floating ? !kernels::tame(w) : kernels::any_nan(w)) return {};
  Ref out = result_array(img, wt);
  if (!kernels::add_ramp(src, ramp, np::view(np::arr(out)), colour && nd == 3 && src.shape[2] == 4))
    return {};
  return out;
}

// ---- the mean ------------------------------------------------------------------------

// NumPy's own `mean`, from the module that defines it (looked up once), so
// that a `mean` put in its place on the `numpy` module is called instead.
PyObject* numpy_mean() {
  static PyObject* mean = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    for (const char* name : {"numpy._core.fromnumeric", "numpy.core.fromnumeric"}) {
      PyObject* module = PyImport_ImportModule(name);
      if (!module) {
        PyErr_Clear();
        continue;
      }
      mean = PyObject_GetAttrString(module, "mean");  // kept for the life of the process
      Py_DECREF(module);
      if (!mean) PyErr_Clear();
      break;
    }
  }
  return mean;
}

// int(np.mean(image)). NumPy sums an integer image in float64; while every
// partial sum is an integer below 2**53 that sum is exact whatever its
// order, so the exact integer sum divided by the count is NumPy's mean.
Ref mean_as_int(Call& c, PyObject* image) {
  PyObject* int_ = c.builtin("int");
  Ref mean = np_attr(c, "mean");
  if (mean.is(numpy_mean()) && np::is_array(image) && PyArray_CheckExact(image) &&
      PyArray_NDIM(np::arr(image)) <= kMaxDims && PyArray_SIZE(np::arr(image)) > 0) {
    const View v = np::view(np::arr(image));
    int64_t sum = 0;
    if (kernels::exact_sum(v, sum))
      return call(int_, obj(static_cast<double>(sum) / static_cast<double>(v.size())));
  }
  Ref m = call(mean, Ref::borrow(image));
  return call(int_, m);
}

}  // namespace

PyObject* construct(Call& c) {
  PyObject* self = c[0];
  c.at(c.line() + 1);
  setattr(self, "prob", c[1]);
  c.at(c.line() + 1);
  setattr(self, "space_type", c[2]);
  c.at(c.line() + 1);
  setattr(self, "light_scale", c[3]);
  return none().release();
}

PyObject* apply(Call& c, Axis axis, const DoLines& at) {
  PyObject* self = c[0];
  PyObject* image = c[1];

  c.at(at.gate);
  Ref draw = draw::random(c);
  Ref prob = getattr(self, "prob");
  if (!truth(Ref::steal(PyObject_RichCompare(draw.get(), prob.get(), Py_LT))))
    return Ref::borrow(image).release();

  c.at(at.dtype);
  Ref d_type = getattr(image, "dtype");
  c.at(at.length);
  Ref length = getitem(getattr(image, "shape"), axis == Axis::Width ? 1LL : 0LL);
  c.at(at.ramp);
  Ref process = c.global("light_space_process");
  Ref space_type = getattr(self, "space_type");
  Ref light_scale = getattr(self, "light_scale");
  Ref x = call(process, space_type, light_scale, length);

  c.at(at.dims);
  Ref channels, weight;
  const bool colour = dims_of(image) == 3;
  if (colour) {
    c.at(at.channels);
    channels = getitem(getattr(image, "shape"), 2LL);
    c.at(at.expand);
    weight = expand_dims(c, x);
    c.at(at.repeat);
    weight = call_kw(getattr(weight, "repeat"), {channels}, {{"axis", obj(1)}});
    if (axis == Axis::Height) {
      c.at(at.expand_again);
      weight = expand_dims(c, weight);
    }
  } else {
    c.at(at.grey_test);
    if (dims_of(image) != 2) {
      c.at(at.wrong);
      raise(PyExc_Exception, "Wrong image chanel!");
    }
    c.at(at.grey);
    weight = axis == Axis::Height ? expand_dims(c, x) : x;
  }

  c.at(axis == Axis::Height ? at.add : colour ? at.add_colour : at.grey);
  if (Ref out = one_pass(image, weight.get(), colour)) return out.release();

  Ref sum = add(image, weight.get());
  Ref zero = obj(0), top = obj(255);
  c.at(at.clip_low);
  setitem(sum.get(), Ref::steal(PyObject_RichCompare(sum.get(), zero.get(), Py_LT)).get(), zero.get());
  c.at(at.clip_high);
  setitem(sum.get(), Ref::steal(PyObject_RichCompare(sum.get(), top.get(), Py_GT)).get(), top.get());
  c.at(at.cast);
  Ref result = call_method(sum.get(), "astype", d_type);
  // The transparency channel of a four-channel image comes back as it was.
  c.at(at.alpha_test);
  if (colour && equals(channels.get(), obj(4).get())) {
    c.at(at.alpha);
    Ref all = Ref::steal(PySlice_New(nullptr, nullptr, nullptr));
    Ref key = tuple({all, all, obj(3)});
    Ref alpha = getitem(image, key.get());
    setitem(result.get(), key.get(), alpha.get());
  }
  return result.release();
}

PyObject* operation(Call& c, const char* class_name, const OperationLines& at) {
  PyObject* image = c[0];
  PyObject* prob = c[1];
  Ref light_scale = Ref::borrow(c[2]);
  PyObject* space_type = c[3];

  c.at(at.mean);
  Ref MEAN = mean_as_int(c, image);
  Ref minus_one = obj(-1);

  c.at(at.linear_test);
  if (light_scale.is_none() && equals(space_type, c.global("LIGHT_LINEAR").get())) {
    c.at(at.linear_draw);
    light_scale = draw::randint(c, mul(minus_one.get(), MEAN.get()), MEAN);
  }
  c.at(at.log_test);
  if (light_scale.is_none() && equals(space_type, c.global("LIGHT_LOG").get())) {
    c.at(at.log_draw);
    Ref choice = getattr(c.global("random"), "choice");
    Ref first = draw::random(c);
    Ref second = mul(minus_one.get(), draw::random(c).get());
    Ref third = draw::randint(c, mul(minus_one.get(), MEAN.get()), MEAN);
    light_scale = call(choice, list({first, second, third}));
  }

  c.at(at.build);
  Ref light = call(c.global(class_name), Ref::borrow(prob), Ref::borrow(space_type), light_scale);
  c.at(at.apply);
  return call_method(light.get(), "do", Ref::borrow(image)).release();
}

}  // namespace tarv::shade
