// Stages of the rotation: record writes that are taken back when the call
// fails, two-value unpacking, key tests and polygon box indices.
#pragma once

#include <vector>

#include "bridge/numpy.hpp"

namespace tarv::tilt {

using host::Ref;

using host::Call;

// Raises the module's cv2.error for an array OpenCV would misread: a picture
// with a channel axis of length 0 (some cv2 releases read past its memory),
// or, with `any_pixel`, an array with no element at all (some crash on it).
void require_readable(Call& c, PyObject* src, bool any_pixel, const char* fn);

// `key in data.keys()`
bool has_key(PyObject* data, const char* key);

// `a, b = value`, with the interpreter's unpacking messages.
void unpack2(PyObject* value, Ref& a, Ref& b);

// np.asarray([0, 1, ..., n - 1]): NumPy's default integer type, or an empty
// float64 array when n is 0.
Ref box_indices(Py_ssize_t n);

// Items written into a record, in order, and taken back unless the call
// completes: on destruction without commit() every key written gets the
// object it held before the first write again and every key the writes added
// is deleted (in reverse order, so the record's key order is as before). The
// pending exception is kept.
class RecordWrites {
 public:
  explicit RecordWrites(PyObject* data) : data_(data) {}
  RecordWrites(const RecordWrites&) = delete;
  RecordWrites& operator=(const RecordWrites&) = delete;
  ~RecordWrites();

  void set(const char* key, PyObject* value);
  void set(const char* key, const Ref& value) { set(key, value.get()); }
  void commit() { saved_.clear(); }

 private:
  struct Saved {
    PyObject* key;  // interned
    Ref old;        // null when the key was absent
  };
  PyObject* data_;
  std::vector<Saved> saved_;
};

}  // namespace tarv::tilt
