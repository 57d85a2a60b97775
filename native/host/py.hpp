// Thin, throwing wrappers over the object protocol: every operation of a
// module body that the interpreter itself would perform goes through here,
// so its errors and results are the interpreter's own.
#pragma once

#include <initializer_list>
#include <string_view>

#include "host/ref.hpp"

namespace tarv::host {

// Interned text, made once per process and kept.
PyObject* intern(std::string_view text);

// Conversions of C++ values into new objects.
inline Ref obj(PyObject* o) { return Ref::borrow(o); }
inline Ref obj(const Ref& o) { return o; }
inline Ref obj(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }
inline Ref obj(long v) { return obj(static_cast<long long>(v)); }
inline Ref obj(int v) { return obj(static_cast<long long>(v)); }
inline Ref obj(double v) { return Ref::steal(PyFloat_FromDouble(v)); }
inline Ref obj(const char* text) { return Ref::steal(PyUnicode_FromString(text)); }
inline Ref none() { return Ref::borrow(Py_None); }

inline Ref getattr(PyObject* o, std::string_view name) {
  return Ref::steal(PyObject_GetAttr(o, intern(name)));
}
inline Ref getattr(const Ref& o, std::string_view name) { return getattr(o.get(), name); }
inline void setattr(PyObject* o, std::string_view name, PyObject* v) {
  check(PyObject_SetAttr(o, intern(name), v));
}
inline Ref getitem(PyObject* o, PyObject* key) { return Ref::steal(PyObject_GetItem(o, key)); }
inline Ref getitem(const Ref& o, const Ref& key) { return getitem(o.get(), key.get()); }
inline Ref getitem(PyObject* o, std::string_view key) {
  return getitem(o, intern(key));
}
inline Ref getitem(PyObject* o, long long i) { return getitem(o, obj(i).get()); }
inline Ref getitem(const Ref& o, long long i) { return getitem(o.get(), i); }
inline void setitem(PyObject* o, PyObject* key, PyObject* v) {
  check(PyObject_SetItem(o, key, v));
}
inline void setitem(PyObject* o, std::string_view key, PyObject* v) {
  setitem(o, intern(key), v);
}

inline bool truth(PyObject* o) { return check(PyObject_IsTrue(o)) != 0; }
inline bool truth(const Ref& o) { return truth(o.get()); }
inline bool compare(PyObject* a, PyObject* b, int op) {
  return check(PyObject_RichCompareBool(a, b, op)) != 0;
}
// `a == b` judged by its truth, without the identity shortcut of
// PyObject_RichCompareBool, as the interpreter evaluates `if a == b:`.
inline bool equals(PyObject* a, PyObject* b) {
  return truth(Ref::steal(PyObject_RichCompare(a, b, Py_EQ)));
}
inline bool greater(PyObject* a, PyObject* b) {
  return truth(Ref::steal(PyObject_RichCompare(a, b, Py_GT)));
}
inline bool contains(PyObject* container, PyObject* item) {
  return check(PySequence_Contains(container, item)) != 0;
}
inline bool isinstance(PyObject* o, PyObject* type) {
  return check(PyObject_IsInstance(o, type)) != 0;
}

inline Ref mul(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Multiply(a, b)); }
inline Ref add(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Add(a, b)); }
inline Ref sub(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_Subtract(a, b)); }
inline Ref truediv(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_TrueDivide(a, b)); }
inline Ref floordiv(PyObject* a, PyObject* b) { return Ref::steal(PyNumber_FloorDivide(a, b)); }
// The interpreter's int(x): an int is returned as it is.
inline Ref to_int(PyObject* a) {
  if (PyLong_CheckExact(a)) return Ref::borrow(a);
  return Ref::steal(PyNumber_Long(a));
}
// A C integer from an int object; OverflowError when it does not fit.
long long as_long(PyObject* o);

inline Ref tuple(std::initializer_list<Ref> items) {
  Ref t = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& it : items) PyTuple_SET_ITEM(t.get(), i++, Ref(it).release());
  return t;
}
inline Ref list(std::initializer_list<Ref> items) {
  Ref l = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& it : items) PyList_SET_ITEM(l.get(), i++, Ref(it).release());
  return l;
}

// f(*args) and f(*args, **kwargs).
template <class... A>
Ref call(PyObject* f, const A&... args) {
  Ref a[] = {obj(args)..., Ref()};
  PyObject* raw[sizeof...(A) + 1] = {};
  for (size_t i = 0; i < sizeof...(A); ++i) raw[i] = a[i].get();
  return Ref::steal(PyObject_Vectorcall(f, raw, sizeof...(A), nullptr));
}
template <class... A>
Ref call(const Ref& f, const A&... args) {
  return call(f.get(), args...);
}
// o.method(*args)
template <class... A>
Ref call_method(PyObject* o, std::string_view name, const A&... args) {
  return call(getattr(o, name), args...);
}

// f(*args, **kwargs) with keyword arguments in the order given:
// call_kw(f, {a, b}, {{"interpolation", v}}).
struct Kw {
  const char* name;
  Ref value;
};
Ref call_kw(PyObject* f, std::initializer_list<Ref> args, std::initializer_list<Kw> kwargs);
inline Ref call_kw(const Ref& f, std::initializer_list<Ref> args, std::initializer_list<Kw> kwargs) {
  return call_kw(f.get(), args, kwargs);
}

// Unpacks a sequence into exactly n items, with the messages of an unpacking
// assignment ("too many values to unpack (expected 3)" ...).
void unpack(PyObject* seq, Ref* out, Py_ssize_t n);

}  // namespace tarv::host
