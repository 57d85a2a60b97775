/*
 * Guards arrays before they reach cv2, reads keys and pairs through Python's own protocols, and
 * undoes record writes when a call does not finish. RecordWrites notes a key's old value at its
 * first write; its destructor walks those notes backwards, so the owner must call commit() once
 * every write is to stand.
 */
#include "ops/tilt.hpp"

#include "bridge/cv2.hpp"

namespace tarv::tilt {

using namespace host;

void require_readable(Call& c, PyObject* src, bool any_pixel, const char* fn) {
  if (!np::is_array(src)) return;
  PyArrayObject* a = np::arr(src);
  const bool no_channel = PyArray_NDIM(a) == 3 && PyArray_DIM(a, 2) == 0;
  if (!no_channel && !(any_pixel && PyArray_SIZE(a) == 0)) return;
  Ref error = cv2::attr(c, "error");
  raisef(error.get(), "cv2.%s needs %s", fn,
         no_channel ? "an image with at least one channel" : "an image with at least one pixel");
}

bool has_key(PyObject* data, const char* key) {
  Ref keys = call_method(data, "keys");
  return contains(keys.get(), intern(key));
}

void unpack2(PyObject* value, Ref& a, Ref& b) {
  Ref out[2];
  unpack(value, out, 2);
  a = std::move(out[0]);
  b = std::move(out[1]);
}

Ref box_indices(Py_ssize_t n) {
  np::ensure();
  if (n == 0) return std::move(np::zeros({0}, NPY_DOUBLE).object);
  np::Array a = np::empty({n}, NPY_LONG);
  for (Py_ssize_t i = 0; i < n; ++i) store<long>(a.view.ptr(i), static_cast<long>(i));
  return std::move(a.object);
}

void RecordWrites::set(const char* key, PyObject* value) {
  PyObject* k = intern(key);
  bool known = false;
  // Keys are compared by pointer, which relies on intern giving one object per spelling.
  for (const Saved& s : saved_) known = known || s.key == k;
  if (!known) {
    Saved s{k, Ref()};
    if (has_key(data_, key)) s.old = getitem(data_, k);
    // Saved before the write, so a setitem that fails is rolled back too; deleting a key that
    // never arrived just raises an error the destructor clears.
    saved_.push_back(std::move(s));
  }
  setitem(data_, k, value);
}

RecordWrites::~RecordWrites() {
  if (saved_.empty()) return;
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    const int rc = it->old ? PyObject_SetItem(data_, it->key, it->old.get()) : PyObject_DelItem(data_, it->key);
    if (rc < 0) PyErr_Clear();
  }
  PyErr_Restore(type, value, tb);
}

}  // namespace tarv::tilt
