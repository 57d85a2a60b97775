/*
 * Adds Gaussian grain to an image with results that follow NumPy's, and provides the checks that
 * decide when that arithmetic may run natively. The grain takes the kernel route only if the image
 * passes `source_view`, `np` is still NumPy and the drawn noise passes `float64_of_shape`;
 * otherwise it takes the same steps through the module's `np`. On both routes the noise is drawn
 * once from Python's generator. A separate loader runs the self-tests' opening statements, leaving
 * its results in the module's globals.
 */
#include "ops/noise.hpp"

#include "kernels/noise.hpp"

namespace tarv::noise {

using namespace host;

bool numpy_itself(Call& c) {
  PyObject* bound = PyDict_GetItemWithError(c.module().globals(), intern("np"));
  if (!bound) {
    if (PyErr_Occurred()) raise();
    return false;
  }
  // This only looks the module up among those already imported and hands back a new reference,
  // hence the DECREF below; `bound` is borrowed and must not be released.
  PyObject* numpy = PyImport_GetModule(intern("numpy"));
  if (!numpy) {
    if (PyErr_Occurred()) raise();
    return false;
  }
  const bool same = numpy == bound;
  Py_DECREF(numpy);
  return same;
}

std::optional<View> source_view(PyObject* o, int min_nd, int max_nd) {
  np::ensure();
  if (!PyArray_CheckExact(o)) return std::nullopt;
  PyArrayObject* a = np::arr(o);
  const int nd = PyArray_NDIM(a);
  if (nd < min_nd || nd > max_nd || nd > kMaxDims) return std::nullopt;
  View v = np::view(a);
  if (!kernels::noise_source(v.type)) return std::nullopt;
  return v;
}

std::optional<View> float64_of_shape(PyObject* o, const View& like) {
  np::ensure();
  if (!PyArray_CheckExact(o)) return std::nullopt;
  PyArrayObject* a = np::arr(o);
  if (PyArray_NDIM(a) != like.ndim || PyArray_NDIM(a) > kMaxDims) return std::nullopt;
  View v = np::view(a);
  if (v.type != DType::Float64) return std::nullopt;
  for (int d = 0; d < v.ndim; ++d)
    if (v.shape[d] != like.shape[d]) return std::nullopt;
  return v;
}

Ref to_uint8(Call& c, PyObject* noisy) { return call(getattr(c.global("np"), "uint8"), noisy); }

Ref clip_keywords(Call& c, PyObject* x) {
  return call_kw(getattr(c.global("np"), "clip"), {Ref::borrow(x)}, {{"a_min", obj(0)}, {"a_max", obj(255)}});
}

Ref clip_positional(Call& c, PyObject* x) { return call(getattr(c.global("np"), "clip"), x, 0, 255); }

Ref additive_grain(Call& c, PyObject* image, const GrainLines& lines, Ref (*sigma_of)(Call&)) {
  c.at(lines.scale);
  const std::optional<View> src = source_view(image, 0, kMaxDims);
  const bool native = src && numpy_itself(c);
  Ref scaled;  // image / 255., where NumPy computes it
  if (!native) scaled = truediv(image, obj(255.0).get());
  c.at(lines.unpack);
  Ref dims[3];
  unpack(getattr(native ? image : scaled.get(), "shape").get(), dims, 3);
  Ref sigma = sigma_of(c);
  c.at(lines.draw);
  Ref gauss = draw::np_random(c, "normal", 0, sigma, tuple({dims[0], dims[1], dims[2]}));
  const std::optional<View> g = native ? float64_of_shape(gauss.get(), *src) : std::nullopt;
  if (g) {
    // The reshape to the shape the noise already has changes nothing.
    np::Array out = np::empty({src->shape[0], src->shape[1], src->shape[2]}, NPY_UBYTE);
    // When the kernel declines, control falls through with `gauss` kept, so the generator is not
    // advanced a second time.
    if (kernels::additive_noise(*src, *g, out.view)) return out.object;
  } else if (lines.reshape) {
    c.at(lines.reshape);
    gauss = call_method(gauss.get(), "reshape", dims[0], dims[1], dims[2]);
  }
  // NumPy's own steps: an image the kernels do not read, a rebound `np`,
  // noise of another form, or a NaN on its way to the cast.
  if (!scaled) {
    // On this path the division was put off, so the reported line goes back to the scaling
    // statement in case it raises.
    c.at(lines.scale);
    scaled = truediv(image, obj(255.0).get());
  }
  c.at(lines.add);
  Ref noisy = add(scaled.get(), gauss.get());
  c.at(lines.clip);
  // `np.clip` is looked up before the product is computed, as Python evaluates the callee before
  // its arguments.
  Ref clip = getattr(c.global("np"), "clip");
  Ref times = mul(noisy.get(), obj(255.0).get());
  noisy = call_kw(clip, {times}, {{"a_min", obj(0)}, {"a_max", obj(255)}});
  c.at(lines.cast);
  return to_uint8(c, noisy.get());
}

void load_sample_picture(Call& c, int line) {
  PyObject* g = c.module().globals();
  c.at(line);
  {
    Ref fromlist = list({obj("cbook")});
    Ref matplotlib = Ref::steal(PyImport_ImportModuleLevel("matplotlib", g, nullptr, fromlist.get(), 0));
    PyObject* cbook = PyObject_GetAttrString(matplotlib.get(), "cbook");
    if (!cbook) {
      // A missing attribute becomes an ImportError, as `from matplotlib import cbook` would report
      // it; other errors pass unchanged.
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        raisef(PyExc_ImportError, "cannot import name %S", intern("cbook"));
      }
      raise();
    }
    setitem(g, "cbook", Ref::steal(cbook).get());
  }
  c.at(line + 1);
  Ref path = call_kw(getattr(c.global("cbook"), "get_sample_data"), {obj("grace_hopper.jpg")},
                     {{"asfileobj", Ref::borrow(Py_False)}});
  setitem(g, "test_img_path", call(c.builtin("str"), path).get());
  c.at(line + 2);
  Ref imdecode = getattr(c.global("cv2"), "imdecode");
  Ref np_ = c.global("np");
  Ref bytes = call(getattr(np_, "fromfile"), c.global("test_img_path"), getattr(np_, "uint8"));
  setitem(g, "image", call(imdecode, bytes, 1).get());
  c.at(line + 3);
  call(c.builtin("print"), getattr(c.global("image"), "shape"));
}

}  // namespace tarv::noise
