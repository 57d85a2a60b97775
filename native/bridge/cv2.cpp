/*
 * Reaches cv2 functions through the interpreter and keeps Python's pending exception consistent
 * around them. Both resize forms go through the header's call helpers, which on failure run
 * unmask_conversion_error before the C++ exception travels on. error_pending can then classify the
 * exception that is still set, without consuming it.
 */
#include "bridge/cv2.hpp"

namespace tarv::cv2 {

bool error_pending(Call& c) {
  if (!PyErr_Occurred()) return false;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  bool match = false;
  // The lookup runs Python code, which must not start with an exception set, so the pending one is
  // held in the three locals and put back whatever the lookup does.
  try {
    Ref error = attr(c, "error");
    match = PyErr_GivenExceptionMatches(type, error.get());
  } catch (const host::PyError&) {
    PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
  return match;
}

void unmask_conversion_error() {
  if (!PyErr_ExceptionMatches(PyExc_SystemError)) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // The first error in the chain that is not itself such a SystemError (code
  // that ran while the conversion's error was pending can add more of them).
  PyObject* inner = value ? PyException_GetContext(value) : nullptr;
  // PyException_GetContext returns a new reference, so the old link is released at each step; the
  // depth limit bounds the walk.
  for (int depth = 0; inner && depth < 8 && PyErr_GivenExceptionMatches(inner, PyExc_SystemError);
       ++depth) {
    PyObject* next = PyException_GetContext(inner);
    Py_DECREF(inner);
    inner = next;
  }
  if (!inner || PyErr_GivenExceptionMatches(inner, PyExc_SystemError)) {
    Py_XDECREF(inner);
    PyErr_Restore(type, value, tb);
    return;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyObject* inner_type = reinterpret_cast<PyObject*>(Py_TYPE(inner));
  Py_INCREF(inner_type);
  PyErr_Restore(inner_type, inner, PyException_GetTraceback(inner));
}

Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h) {
  return call(c, "resize", src, host::tuple({w, h}));
}

Ref resize(Call& c, PyObject* src, const Ref& w, const Ref& h, const char* interpolation) {
  return call_kw(c, "resize", {Ref::borrow(src), host::tuple({w, h})},
                 {{"interpolation", attr(c, interpolation)}});
}

}  // namespace tarv::cv2
