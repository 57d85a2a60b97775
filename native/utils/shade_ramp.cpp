// The brightness ramp of the light gradients: `length` offsets, one per image
// column or row, in a linear or a logarithmic light space.
#include "host/module.hpp"

namespace {
using namespace tarv::host;

constexpr const char* kNoLightSpace =
    "Light space type is not specified. It should be either 'LIGHT_LINEAR' or 'LIGHT_LOG'.";

// np.<name>, looked up at the moment of use.
Ref np_attr(Call& c, const char* name) { return getattr(c.global("np"), name); }

// Uses Python's own comparison. NaN is less than nothing, so a NaN scale falls through every test
// in log_ramp to its last case.
bool less(PyObject* a, double b) { return truth(Ref::steal(PyObject_RichCompare(a, obj(b).get(), Py_LT))); }

// a[::-1]
Ref reversed(const Ref& a) {
  Ref step = obj(-1);
  Ref s = Ref::steal(PySlice_New(nullptr, nullptr, step.get()));
  return getitem(a, s);
}

Ref negated(PyObject* v) { return Ref::steal(PyNumber_Negative(v)); }

// np.logspace(np.log(first()), np.log(second()), length), each bound formed
// and its logarithm taken before the next bound is formed.
template <class First, class Second>
Ref logspace_of_logs(Call& c, PyObject* length, First first, Second second) {
  // np.logspace raises 10 to its bounds, and these are natural logarithms: bounds 0.5 and 2 become
  // about -0.693 and 0.693, giving a ramp from about 0.20 to 4.93. The examples in log_ramp use
  // these figures.
  Ref logspace = np_attr(c, "logspace");
  Ref log = np_attr(c, "log");
  Ref a = call(log, first());
  log = np_attr(c, "log");
  Ref b = call(log, second());
  return call(logspace, a, b, Ref::borrow(length));
}

// The logarithmic ramp of a number scale.
Ref log_ramp(Call& c, PyObject* L, PyObject* length) {
  // A zero scale is a neutral ramp: no logarithm, no reciprocal.
  c.at(10);
  // Has to precede the sign tests: 0 would otherwise pass the test against 1.0 and reach the
  // reciprocal.
  if (equals(L, obj(0).get())) {
    c.at(11);
    return call(np_attr(c, "linspace"), obj(0.0), obj(0.0), Ref::borrow(length));
  }
  auto reciprocal = [](const Ref& v) { return truediv(obj(1.0).get(), v.get()); };
  c.at(12);
  // Below -1 the ramp is positive and falls: L = -2 builds bounds 0.5 and 2, then reverses them to
  // run from about 4.93 down to 0.20.
  if (less(L, -1.0)) {
    c.at(13);
    Ref x = logspace_of_logs(c, length, [&] { return reciprocal(negated(L)); }, [&] { return negated(L); });
    return reversed(x);
  }
  c.at(14);
  // From -1 up to 0 the values are negative and rise: L = -0.5 also gives bounds 0.5 and 2, and
  // negating and reversing yields about -4.93 to -0.20. At exactly -1 both bounds are 1 and every
  // offset is -1.
  if (less(L, 0.0)) {
    c.at(15);
    Ref x = logspace_of_logs(c, length, [&] { return negated(L); }, [&] { return reciprocal(negated(L)); });
    return reversed(mul(obj(-1).get(), x.get()));
  }
  c.at(16);
  // Between 0 and 1 the ramp is negated but not reversed, so L = 0.5 runs from about -0.20 down to
  // -4.93.
  if (less(L, 1.0)) {
    c.at(17);
    Ref x = logspace_of_logs(c, length, [&] { return Ref::borrow(L); },
                             [&] { return reciprocal(Ref::borrow(L)); });
    return mul(obj(-1).get(), x.get());
  }
  c.at(19);
  // From 1 upwards the ramp is positive and rising: L = 2 runs from about 0.20 to 4.93, and L = 1
  // gives 1 throughout.
  return logspace_of_logs(c, length, [&] { return reciprocal(Ref::borrow(L)); },
                          [&] { return Ref::borrow(L); });
}

// Dispatches first on the type of light_scale, then on space_type. A number is expanded into two
// bounds here, while a sequence supplies its own. Every combination not matched raises.
PyObject* light_space_process(Call& c) {
  PyObject* space_type = c[0];
  PyObject* light_scale = c[1];
  PyObject* length = c[2];

  c.at(6);
  // Bools count as ints and a NumPy float64 as a float, but a NumPy float32 or integer scalar is
  // neither and ends at the final raise.
  if (isinstance(light_scale, c.builtin("float")) || isinstance(light_scale, c.builtin("int"))) {
    c.at(7);
    if (equals(space_type, c.global("LIGHT_LINEAR").get())) {
      c.at(8);
      Ref linspace = np_attr(c, "linspace");
      // Symmetric around zero: a scale of 30 runs from -30 to 30, and -30 runs the other way.
      return call(linspace, negated(light_scale), Ref::borrow(light_scale), Ref::borrow(length)).release();
    }
    c.at(9);
    if (equals(space_type, c.global("LIGHT_LOG").get())) return log_ramp(c, light_scale, length).release();
    c.at(21);
    raise(PyExc_Exception, kNoLightSpace);
  }
  c.at(22);
  if (isinstance(light_scale, c.builtin("tuple")) || isinstance(light_scale, c.builtin("list"))) {
    c.at(23);
    Py_ssize_t n = PyObject_Length(light_scale);
    if (n < 0) raise();
    // Two entries are the minimum; any beyond the second are ignored.
    if (n < 2) {
      c.at(24);
      raise(PyExc_Exception, "Bad light_scale length.");
    }
    c.at(25);
    if (equals(space_type, c.global("LIGHT_LINEAR").get())) {
      c.at(26);
      Ref linspace = np_attr(c, "linspace");
      Ref a = getitem(light_scale, 0LL), b = getitem(light_scale, 1LL);
      return call(linspace, a, b, Ref::borrow(length)).release();
    }
    c.at(27);
    if (equals(space_type, c.global("LIGHT_LOG").get())) {
      c.at(28);
      Ref logspace = np_attr(c, "logspace");
      Ref a = getitem(light_scale, 0LL), b = getitem(light_scale, 1LL);
      // The pair is passed as exponents directly, with no logarithm taken, so (0, 1) gives a ramp
      // from 1 to 10.
      return call(logspace, a, b, Ref::borrow(length)).release();
    }
    c.at(30);
    raise(PyExc_Exception, kNoLightSpace);
  }
  c.at(32);
  raise(PyExc_Exception, "Wrong light_scale type, it should be one of None, float/int or tuple/list");
}

const FunctionDef kLightSpaceProcess{
    "light_space_process", 5, nullptr,
    {{"space_type"}, {"light_scale"}, {"length"}},
    {"x"},
    light_space_process};
}  // namespace

TARV_MODULE(shade_ramp, "tarv.utils.shade_ramp",
            "Brightness ramps of the light gradients: one offset per image column or row.",
            {{"isinstance", 6}, {"float", 6}, {"int", 6}, {"Exception", 21}, {"tuple", 22},
             {"list", 22}, {"len", 23}},
            {Import{"numpy", 1, "np"}, StarImport{"..core.TarV", 2}, Def{kLightSpaceProcess}})
