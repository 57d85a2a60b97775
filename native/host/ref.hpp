// Owned references and the one C++ exception that carries a Python error.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#if PY_VERSION_HEX < 0x03090000
#define PyObject_Vectorcall _PyObject_Vectorcall
#define Py_TPFLAGS_HAVE_VECTORCALL _Py_TPFLAGS_HAVE_VECTORCALL
#endif

namespace tarv::host {

// Thrown when a Python exception is set and the current call must unwind.
// The boundary that catches it (a function call or a module start-up)
// leaves the exception set and reports failure to the interpreter.
struct PyError {};

[[noreturn]] inline void raise() { throw PyError{}; }

// Sets `type(message)` and unwinds.
[[noreturn]] inline void raise(PyObject* type, const char* message) {
  PyErr_SetString(type, message);
  throw PyError{};
}

// Formats like PyErr_Format and unwinds.
template <class... A>
[[noreturn]] void raisef(PyObject* type, const char* format, A... args) {
  PyErr_Format(type, format, args...);
  throw PyError{};
}

// Owned strong reference; null only when default-constructed or moved from.
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // Takes ownership of a new reference; a null result means an error is set.
  static Ref steal(PyObject* p) {
    if (!p) raise();
    Ref r;
    r.p_ = p;
    return r;
  }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    Ref r;
    r.p_ = p;
    return r;
  }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }
  bool is(PyObject* o) const { return p_ == o; }
  bool is_none() const { return p_ == Py_None; }

 private:
  PyObject* p_ = nullptr;
};

// Checks a status code of the C API (-1 means an error is set).
inline int check(int rc) {
  if (rc == -1) raise();
  return rc;
}

}  // namespace tarv::host
