#include "bridge/cv2.hpp"

namespace tarv::cv2 {

long long constant(Call& c, const char* name) { return host::as_long(attr(c, name).get()); }

bool error_pending(Call& c) {
  if (!PyErr_Occurred()) return false;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  bool match = false;
  try {
    Ref error = attr(c, "error");
    match = PyErr_GivenExceptionMatches(type, error.get());
  } catch (const host::PyError&) {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
  return match;
}

Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h) {
  return call(c, "resize", src, host::tuple({w, h}));
}

Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h, const char* interpolation) {
  return call_kw(c, "resize", {Ref::borrow(src), host::tuple({w, h})},
                 {{"interpolation", attr(c, interpolation)}});
}

}  // namespace tarv::cv2
