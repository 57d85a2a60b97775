// Gaussian heat maps over the centre and extent of a four-point region.
#include <cmath>

#include "bridge/numpy.hpp"
#include "kernels/noise.hpp"
#include "ops/noise.hpp"

namespace {
using namespace tarv::host;
namespace np = tarv::np;
namespace kernels = tarv::kernels;
namespace noise = tarv::noise;
using tarv::DType;
using tarv::View;

extern const FunctionDef kGaussian;

Ref slice_all() { return Ref::steal(PySlice_New(nullptr, nullptr, nullptr)); }
// a[:, k]
Ref column(PyObject* a, long long k) { return getitem(a, tuple({slice_all(), obj(k)}).get()); }

PyObject* cal_sigma(Call& c) {
  c.at(8);
  Ref sqrt = c.global("sqrt");
  Ref negated = Ref::steal(PyNumber_Negative(Ref::steal(PyNumber_Power(c[0], obj(2).get(), Py_None)).get()));
  Ref log = c.global("log");
  Ref quotient = truediv(negated.get(), call(log, c[1]).get());
  return call(sqrt, quotient).release();
}

// A number that NumPy turns into one exact float64 operand: a float, or an
// int that float64 holds exactly.
std::optional<double> plain_number(PyObject* o) {
  if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (v > (1LL << 53) || v < -(1LL << 53)) return std::nullopt;
    return static_cast<double>(v);
  }
  return std::nullopt;
}

// sigma ** 2 as the float64 divisor, for a sigma whose square is computed
// without a warning or an error (a float of moderate size, a small int, a
// NumPy float64).
std::optional<double> squared_sigma(PyObject* sigma) {
  np::ensure();
  const bool is_float = PyFloat_CheckExact(sigma) || PyArray_IsScalar(sigma, Double);
  if (is_float) {
    const double s = PyFloat_AsDouble(sigma);
    if (!(std::fabs(s) < 1e150)) return std::nullopt;
  } else if (!PyLong_CheckExact(sigma) || !plain_number(sigma) || std::fabs(*plain_number(sigma)) > 1e7) {
    return std::nullopt;
  }
  Ref s2 = Ref::steal(PyNumber_Power(sigma, obj(2).get(), Py_None));
  if (PyFloat_Check(s2.get())) return PyFloat_AsDouble(s2.get());
  return plain_number(s2.get());
}

// The mean as two float64 values: a tuple or list of two plain numbers.
std::optional<std::pair<double, double>> plain_mean(PyObject* mean) {
  if (!PyTuple_CheckExact(mean) && !PyList_CheckExact(mean)) return std::nullopt;
  if (PySequence_Fast_GET_SIZE(mean) != 2) return std::nullopt;
  const auto m0 = plain_number(PySequence_Fast_GET_ITEM(mean, 0));
  const auto m1 = plain_number(PySequence_Fast_GET_ITEM(mean, 1));
  if (!m0 || !m1) return std::nullopt;
  return std::make_pair(*m0, *m1);
}

// np.exp(exponents), into a new array. Not into the exponents' own array:
// NumPy's exp can take another loop in place, one that differs in the last
// bit (1.19 on AVX-512).
Ref exponential(Call& c, const Ref& exponents) { return call(getattr(c.global("np"), "exp"), exponents); }

PyObject* gaussian(Call& c) {
  PyObject* points = c[0];
  PyObject* mean = c[1];
  PyObject* sigma = c[2];
  c.at(12);
  np::ensure();
  if (PyArray_CheckExact(points) && PyArray_ISWRITEABLE(np::arr(points)) &&
      PyArray_NDIM(np::arr(points)) == 2) {
    const View p = np::view(np::arr(points));
    const auto m = p.type == DType::Float64 && p.shape[1] == 2 ? plain_mean(mean) : std::nullopt;
    const auto s2 = m ? squared_sigma(sigma) : std::nullopt;
    if (s2) {
      np::Array e = np::empty({p.shape[0]}, NPY_DOUBLE);
      if (kernels::point_exponents(p, m->first, m->second, *s2, reinterpret_cast<double*>(e.view.data))) {
        kernels::subtract_mean(p, m->first, m->second);
        c.at(16);
        return exponential(c, e.object).release();
      }
    }
  }
  // NumPy's own steps, for every other argument and wherever NumPy would warn.
  Ref shifted = Ref::steal(PyNumber_InPlaceSubtract(points, mean));
  c.at(13);
  Ref x_term = Ref::steal(PyNumber_Power(column(shifted.get(), 0).get(), obj(2).get(), Py_None));
  c.at(14);
  Ref y_term = Ref::steal(PyNumber_Power(column(shifted.get(), 1).get(), obj(2).get(), Py_None));
  c.at(15);
  Ref negated = Ref::steal(PyNumber_Negative(add(x_term.get(), y_term.get()).get()));
  Ref halved = truediv(negated.get(), obj(2).get());
  Ref exp_value = truediv(halved.get(), Ref::steal(PyNumber_Power(sigma, obj(2).get(), Py_None)).get());
  c.at(16);
  return exponential(c, exp_value).release();
}

// The point list of the grid of the axes x and y, by NumPy: meshgrid, and
// np.c_ of the ravelled grids.
Ref point_list(Call& c, const Ref& x, const Ref& y) {
  c.at(31);
  Ref grids[2];
  unpack(call(getattr(c.global("np"), "meshgrid"), x, y).get(), grids, 2);
  c.at(32);
  Ref c_ = getattr(c.global("np"), "c_");
  return getitem(c_, tuple({call_method(grids[0].get(), "ravel"), call_method(grids[1].get(), "ravel")}));
}

// A side of the map that the native steps take: a non-negative int.
std::optional<long long> plain_side(const Ref& side) {
  if (!PyLong_CheckExact(side.get())) return std::nullopt;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(side.get(), &overflow);
  if (overflow || v < 0) return std::nullopt;
  return v;
}

PyObject* generate_gaussian_map(Call& c) {
  PyObject* img_size = c[0];
  PyObject* region_arg = c[1];
  // Both axes come from NumPy as the steps build them, so that a side NumPy
  // calls too big, or cannot allocate, fails here with NumPy's own error,
  // and in the steps' order, whatever the other side is (an empty map too).
  c.at(29);
  Ref arange_x = getattr(c.global("np"), "arange");
  Ref w = getitem(img_size, 1LL);
  Ref x = call_kw(arange_x, {w}, {{"dtype", getattr(c.global("np"), "float64")}});
  c.at(30);
  Ref arange_y = getattr(c.global("np"), "arange");
  Ref h = getitem(img_size, 0LL);
  Ref y = call_kw(arange_y, {h}, {{"dtype", getattr(c.global("np"), "float64")}});
  // The native steps build no grids and no point list: the map follows from
  // the sides, the centre and sigma. They need NumPy itself and int sides.
  const auto W = plain_side(w), H = plain_side(h);
  long long points = 0;
  const bool native = W && H && !__builtin_mul_overflow(*W, *H, &points) && points < (1LL << 58) &&
                      noise::numpy_itself(c);
  Ref xxyy;
  if (!native) xxyy = point_list(c, x, y);

  c.at(33);
  Ref np_ = c.global("np");
  Ref region = call_method(
      call_method(call(getattr(np_, "array"), region_arg).get(), "reshape", list({obj(4), obj(2)})).get(),
      "astype", c.builtin("int"));
  c.at(34);
  Ref reg_h = sub(call_method(column(region.get(), 1).get(), "max").get(),
                  call_method(column(region.get(), 1).get(), "min").get());
  c.at(35);
  Ref reg_w = sub(call_method(column(region.get(), 0).get(), "max").get(),
                  call_method(column(region.get(), 0).get(), "min").get());
  c.at(36);
  Ref dmax = call(c.builtin("min"), reg_h, reg_w);
  c.at(37);
  Ref edge_value = obj(0.01);
  c.at(38);
  Ref sigma = call(c.global("cal_sigma"), dmax, edge_value);
  c.at(39);
  Ref centre[2];
  for (long long k = 0; k < 2; ++k) {
    Ref total = call(getattr(c.global("np"), "sum"), column(region.get(), k));
    centre[k] = call(c.builtin("int"), truediv(total.get(), obj(4).get()));
  }
  Ref m1 = tuple({centre[0], centre[1]});

  c.at(40);
  Ref zz;
  if (truth(Ref::steal(PyObject_RichCompare(dmax.get(), obj(0).get(), Py_EQ)))) {
    // A region without extent: the map is 1.0 at the centre pixel (when it
    // lies on the map) and 0.0 everywhere else.
    c.at(41);
    if (native) {
      np::Array delta = np::zeros({static_cast<npy_intp>(points)}, NPY_DOUBLE);
      int overflow = 0;
      const long long cx = PyLong_AsLongLongAndOverflow(centre[0].get(), &overflow);
      const long long cy = overflow ? -1 : PyLong_AsLongLongAndOverflow(centre[1].get(), &overflow);
      if (PyErr_Occurred()) raise();
      if (!overflow && cx >= 0 && cx < *W && cy >= 0 && cy < *H)
        reinterpret_cast<double*>(delta.view.data)[cy * *W + cx] = 1.0;
      zz = delta.object;
    } else {
      Ref np2 = c.global("np");
      Ref equal = Ref::steal(PyObject_RichCompare(xxyy.get(), m1.get(), Py_EQ));
      Ref all = call_kw(getattr(np2, "all"), {equal}, {{"axis", obj(1)}});
      zz = call_method(all.get(), "astype", getattr(np2, "float64"));
    }
  } else {
    c.at(43);
    Ref gaussian_fn = c.global("gaussian");
    std::optional<double> s2;
    if (native && function_def(gaussian_fn.get()) == &kGaussian) s2 = squared_sigma(sigma.get());
    bool done = false;
    if (s2) {
      const double cx = PyFloat_AsDouble(centre[0].get()), cy = PyFloat_AsDouble(centre[1].get());
      if (PyErr_Occurred()) raise();
      np::Array e = np::empty({static_cast<npy_intp>(points)}, NPY_DOUBLE);
      if (kernels::bell_exponents(reinterpret_cast<double*>(e.view.data), *H, *W, cx, cy, *s2)) {
        zz = exponential(c, e.object);
        done = true;
      }
    }
    if (!done) {
      if (!xxyy) xxyy = point_list(c, x, y);
      c.at(43);
      zz = call(gaussian_fn, xxyy, m1, sigma);
    }
  }
  c.at(44);
  return call_method(zz.get(), "reshape", Ref::borrow(img_size)).release();
}

// The self-test: the map of a square region shown in a plot window.
PyObject* self_test(Call& c) {
  PyObject* g = c.module().globals();
  c.at(49);
  setitem(g, "img_size", tuple({obj(1024), obj(1024)}).get());
  c.at(50);
  setitem(g, "region",
          list({obj(400), obj(400), obj(800), obj(400), obj(800), obj(800), obj(400), obj(800)}).get());
  c.at(51);
  Ref res[2];
  unpack(c.global("img_size").get(), res, 2);
  setitem(g, "xres", res[0].get());
  setitem(g, "yres", res[1].get());
  c.at(52);
  setitem(g, "img", call(c.global("generate_gaussian_map"), c.global("img_size"), c.global("region")).get());
  c.at(53);
  call(getattr(c.global("plt"), "imshow"), c.global("img"));
  c.at(54);
  call(getattr(c.global("plt"), "show"));
  return none().release();
}

const FunctionDef kCalSigma{"cal_sigma", 7, nullptr, {{"dmax"}, {"edge_value"}}, {}, cal_sigma};

const FunctionDef kGaussian{"gaussian", 11, nullptr, {{"array_like_hm"}, {"mean"}, {"sigma"}},
                            {"x_term", "y_term", "exp_value"}, gaussian};

const FunctionDef kGenerateGaussianMap{
    "generate_gaussian_map", 19,
    "[summary]\n"
    "\n"
    "    Arguments:\n"
    "        img_size {tuple} -- H,W\n"
    "        region {np.ndarray} -- list\n"
    "\n"
    "    Returns:\n"
    "        [type] -- [description]\n"
    "    ",
    {{"img_size", {}, Declared::Tuple, annotate("tuple")},
     {"region", {}, Declared::None, evaluate("np.ndarray")}},
    {"x", "y", "xx", "yy", "xxyy", "reg_h", "reg_w", "dmax", "edge_value", "sigma", "m1", "zz", "img"},
    generate_gaussian_map};
}  // namespace

TARV_MODULE(bell_heatmap, "tarv.utils.bell_heatmap", "Generate a Gaussian heat map within given coordinates.",
            {{"min", 36}, {"int", 39}},
            {Import{"numpy", 2, "np"}, FromImport{"math", {"exp", "log", "sqrt", "ceil"}, 3},
             FromImport{"matplotlib", {"pyplot"}, 4, "plt"}, Def{kCalSigma}, Def{kGaussian},
             Def{kGenerateGaussianMap}, MainBlock{self_test, 48}})
