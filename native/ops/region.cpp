/*
 * Turns class masks or polygons into region masks and carries the results through cropping,
 * resizing and updating the record. Selectors are first normalised to host values, then matched
 * against the classes a mask holds. Mask work runs in kernels for plain 2-D arrays of readable
 * types, and a value is handed to them only once `key_for` has settled how NumPy would compare it;
 * all else goes through NumPy or Python operators. The crop stages keep box values as Python
 * objects, and `Transaction` puts the record back when a call fails.
 */
#include "ops/region.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#include "kernels/crop.hpp"

namespace tarv::region {

using namespace host;

// ---- record and gate -------------------------------------------------------------------

bool has_key(PyObject* data, const char* key) {
  Ref keys = call_method(data, "keys");
  return contains(keys.get(), intern(key));
}

void require_labels(PyObject* data) {
  Ref keys = call_method(data, "keys");
  if (!contains(keys.get(), intern("mask")) && !contains(keys.get(), intern("keypoints")))
    raise(PyExc_Exception, kNoLabel);
}

// The number is drawn whatever `prob` is, so the generator advances by one draw per call. A draw
// equal to `prob` passes: with 0.3, a draw of 0.3 goes through and 0.31 does not.
bool passes_gate(Call& c, PyObject* prob) { return !greater(draw::random(c).get(), prob); }

// ---- type tests of selectors and paddings ----------------------------------------------

namespace {
PyObject* type_object(PyTypeObject& t) { return reinterpret_cast<PyObject*>(&t); }
}  // namespace

// Python's bool is a subclass of int, so True and False count as integers here and in `is_number`.
bool is_int(PyObject* v) { return isinstance(v, type_object(PyLong_Type)); }

bool is_number(PyObject* v) { return isinstance(v, type_object(PyFloat_Type)) || is_int(v); }

bool is_listed(PyObject* v) {
  return isinstance(v, type_object(PyTuple_Type)) || isinstance(v, type_object(PyList_Type));
}

// Objects with `__index__`, such as NumPy integers, become Python ints so that the type tests
// after this call recognise them. A TypeError means the value is no integer and it comes back
// unchanged; any other error is passed on.
Ref as_host_int(PyObject* v) {
  if (v == Py_None || is_number(v) || is_listed(v)) return Ref::borrow(v);
  PyObject* index = PyNumber_Index(v);
  if (index) return Ref::steal(index);
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) raise();
  PyErr_Clear();
  return Ref::borrow(v);
}

void check_listed(PyObject* data, PyObject* seq, PyObject* bg_mask, const char* message) {
  const Py_ssize_t n = PyObject_Length(seq);
  if (n < 0) raise();
  // An empty sequence is refused before anything else. Naming the background class is refused only
  // when the record has a "mask"; with polygons alone the same number is accepted.
  if (n == 0 || (contains(seq, bg_mask) && has_key(data, "mask"))) raise(PyExc_Exception, message);
}

// A number is returned without a draw, and a sequence costs one draw after it has been checked.
// Any other value yields None, so `message` is raised only for bad sequences.
Ref single_selector(Call& c, PyObject* data, PyObject* class_num, PyObject* bg_mask,
                    const char* message) {
  Ref v = as_host_int(class_num);
  if (is_number(v.get())) return v;
  if (is_listed(v.get())) {
    check_listed(data, v.get(), bg_mask, message);
    return draw::choice(c, v);
  }
  return none();
}

Ref multi_selector(Call& c, PyObject* data, PyObject* class_num, PyObject* bg_mask, const char* message,
                   bool refuse_other) {
  (void)c;
  Ref v = as_host_int(class_num);
  if (is_listed(v.get())) {
    check_listed(data, v.get(), bg_mask, message);
    return v;
  }
  // Floats are not accepted here, unlike in `single_selector`: they end in the exception or in
  // None, depending on `refuse_other`.
  if (is_int(v.get()) || v.is_none()) return v;
  if (refuse_other) raise(PyExc_Exception, message);
  return none();
}

// A sequence needs at least two items, and those after the second are ignored: (5, 10, 99) draws
// between 5 and 10. Values that are neither numbers nor sequences, None included, mean no padding.
Ref resolve_padding(Call& c, PyObject* padding) {
  Ref p = as_host_int(padding);
  if (is_number(p.get())) return to_int(p.get());
  if (is_listed(p.get())) {
    const Py_ssize_t n = PyObject_Length(p.get());
    if (n < 0) raise();
    if (n < 2) raise(PyExc_Exception, kWrongPadding);
    Ref low = to_int(getitem(p, 0).get());
    Ref high = to_int(getitem(p, 1).get());
    return draw::randint(c, low, high);
  }
  return obj(0);
}

// ---- class masks --------------------------------------------------------------------------

Size shape2(PyObject* array) {
  Ref items[2];
  unpack(getattr(array, "shape").get(), items, 2);
  return {items[0], items[1]};
}

namespace {

// A 2-D array of the base type whose elements the kernels read.
bool kernel_array(PyObject* o) {
  // Subclasses are turned away because they may redefine comparison or indexing, which a kernel
  // reading the raw elements would bypass.
  if (!np::is_array(o) || !PyArray_CheckExact(o)) return false;
  PyArrayObject* a = np::arr(o);
  return PyArray_NDIM(a) == 2 && kernels::readable(np::dtype(a));
}

template <class T>
constexpr bool kFloat = std::is_floating_point_v<T>;

// The largest magnitude below which every integer converts to T exactly.
template <class T>
constexpr double exact_limit() {
  // This gives 2^24 = 16777216 for float and 2^53 for double; the next integer, 16777217, has no
  // float of its own.
  return std::ldexp(1.0, std::numeric_limits<T>::digits);
}

// How a value compares with the elements of a mask of element type T when
// NumPy evaluates `mask == value`, where that is certain whatever NumPy's
// promotion rules (version 1's value-based casting or version 2's):
// Key (with `key` the element value equal to it), Never (no element value
// equals it) or Unsure (left to NumPy).
enum class Match { Key, Never, Unsure };

// `s` is read only when `negative` is set and `u` only when it is not. With uint8 elements, 300
// and -1 both give Never because no element can hold them; with int8 elements, -128 gives a key
// and -129 gives Never.
template <class T>
Match integer_key(bool negative, long long s, unsigned long long u, T& key) {
  if constexpr (kFloat<T>) {
    const double limit = exact_limit<T>();
    const double d = negative ? static_cast<double>(s) : static_cast<double>(u);
    if (std::fabs(d) > limit) return Match::Unsure;
    key = static_cast<T>(d);
    return Match::Key;
  } else {
    using L = std::numeric_limits<T>;
    if (negative) {
      if constexpr (std::is_unsigned_v<T>) {
        return Match::Never;
      } else {
        if (s < static_cast<long long>(L::min())) return Match::Never;
        key = static_cast<T>(s);
        return Match::Key;
      }
    }
    if (u > static_cast<unsigned long long>(L::max())) return Match::Never;
    key = static_cast<T>(u);
    return Match::Key;
  }
}

// The value of a host int: sign, and the value as signed or unsigned 64-bit;
// false when it does not fit 64 bits.
bool host_int_value(PyObject* v, bool& negative, long long& s, unsigned long long& u) {
  int overflow = 0;
  s = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (s == -1 && PyErr_Occurred()) raise();
  if (overflow == 0) {
    negative = s < 0;
    u = static_cast<unsigned long long>(s);
    return true;
  }
  // Below the signed 64-bit range nothing fits, but above it the value may still fit unsigned, up
  // to 2^64 - 1. On that path `s` holds no usable value, so callers must go by `negative` and `u`.
  if (overflow < 0) return false;
  u = PyLong_AsUnsignedLongLong(v);
  // The largest unsigned value is also the error return, so only a pending exception tells failure
  // from a real 2^64 - 1.
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  negative = false;
  return true;
}

template <class T>
Match key_for(PyArrayObject* mask, PyObject* v, T& key) {
  const DType mt = np::dtype(mask);
  const bool bool_mask = mt == DType::Bool;
  // Host ints (and bools): NumPy compares them exactly with integer
  // elements, and with float elements after converting them, which is exact
  // for magnitudes up to the float's integer limit.
  if (PyLong_CheckExact(v) || PyBool_Check(v)) {
    bool negative;
    long long s;
    unsigned long long u;
    if (!host_int_value(v, negative, s, u)) return Match::Unsure;
    // Bool elements are handled as uint8_t, whose range would let 2 to 255 through as keys. They
    // can equal only 0 or 1, so those values are settled here, before `integer_key`.
    if (bool_mask) {
      if (negative || u > 1) return Match::Never;
      key = static_cast<T>(u);
      return Match::Key;
    }
    return integer_key<T>(negative, s, u, key);
  }
  // Host floats: exact with float64 elements; with float32 elements NumPy
  // casts the value to float32 under both promotion schemes; with integer
  // elements only integral values are certain.
  if (PyFloat_CheckExact(v)) {
    const double d = PyFloat_AS_DOUBLE(v);
    if constexpr (std::is_same_v<T, double>) {
      key = d;
      return Match::Key;
    } else if constexpr (std::is_same_v<T, float>) {
      // A finite value beyond float's range cannot be cast with a defined result, so NumPy
      // decides. Infinities and NaN do convert and go on to the cast.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
        return Match::Unsure;
      key = static_cast<float>(d);
      return Match::Key;
    } else {
      if (std::isnan(d) || std::isinf(d)) return Match::Never;
      // An integral value such as 3.0 becomes the key 3, while 2.5 is left to NumPy. The 2^53
      // bound also keeps the casts to 64-bit integers below within range.
      if (std::floor(d) != d || std::fabs(d) >= std::ldexp(1.0, 53)) return Match::Unsure;
      if (bool_mask) {
        if (d != 0.0 && d != 1.0) return Match::Never;
        key = static_cast<T>(d);
        return Match::Key;
      }
      // A negative double must not be cast to an unsigned type, where the result is undefined, so
      // `u` is given as 0 and `s` carries the value.
      return integer_key<T>(d < 0, static_cast<long long>(d),
                            d < 0 ? 0ULL : static_cast<unsigned long long>(d), key);
    }
  }
  // NumPy scalars: of the mask's own type, or integers meeting integers
  // (except unsigned 64-bit beside a signed type, which NumPy may compare
  // in double precision).
  if (PyArray_IsScalar(v, Generic)) {
    Ref descr = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromScalar(v)));
    auto* d = reinterpret_cast<PyArray_Descr*>(descr.get());
    if (!PyArray_ISNBO(d->byteorder)) return Match::Unsure;
    const int vt = d->type_num;
    if (np::typenum(mt) == vt || (mt == DType::Int64 && (vt == NPY_LONG || vt == NPY_LONGLONG)) ||
        (mt == DType::UInt64 && (vt == NPY_ULONG || vt == NPY_ULONGLONG))) {
      PyArray_ScalarAsCtype(v, &key);
      return Match::Key;
    }
    const bool v_int = PyTypeNum_ISINTEGER(vt) || vt == NPY_BOOL;
    const bool m_int = !kFloat<T>;
    if (!v_int || !m_int) return Match::Unsure;
    const bool v_signed = PyTypeNum_ISSIGNED(vt);
    const bool m_signed = mt == DType::Int8 || mt == DType::Int16 || mt == DType::Int32 || mt == DType::Int64;
    if ((mt == DType::UInt64 && v_signed) || (m_signed && (vt == NPY_ULONG || vt == NPY_ULONGLONG)))
      return Match::Unsure;
    bool negative;
    long long s;
    unsigned long long u;
    if (vt == NPY_BOOL) {
      negative = false;
      u = truth(v) ? 1 : 0;
      s = static_cast<long long>(u);
    } else {
      // Going through a host int lets scalars of any width share the range checks used for plain
      // Python ints.
      Ref as_int = Ref::steal(PyNumber_Index(v));
      if (!host_int_value(as_int.get(), negative, s, u)) return Match::Unsure;
    }
    if (bool_mask) {
      if (negative || u > 1) return Match::Never;
      key = static_cast<T>(u);
      return Match::Key;
    }
    return integer_key<T>(negative, s, u, key);
  }
  return Match::Unsure;
}

// The element value equal to `v`, packed in the mask's element type.
Match packed_key(PyArrayObject* mask, PyObject* v, char* out) {
  // `out` is written only for Match::Key and must have room for one element; callers pass eight
  // bytes and must not read them after another result.
  const DType t = np::dtype(mask);
  auto pick = [&]<class T>() {
    T key{};
    Match m = key_for<T>(mask, v, key);
    if (m == Match::Key) std::memcpy(out, &key, sizeof(T));
    return m;
  };
  if (t == DType::Bool) return pick.template operator()<uint8_t>();
  return visit_numeric(t, pick);
}

np::Array view_of(PyObject* o) { return np::wrap(Ref::borrow(o), "region"); }

}  // namespace

// The native path builds scalars of the mask's own dtype from the packed bytes, one per `item`
// bytes: 12 bytes from an int32 mask make three. Masks the kernel cannot handle go through
// `np.unique`.
Ref class_list(Call& c, PyObject* mask, PyObject* bg_mask) {
  Ref values;
  std::vector<char> packed;
  if (kernel_array(mask) && kernels::distinct_values(np::view(np::arr(mask)), packed)) {
    PyArrayObject* a = np::arr(mask);
    const size_t item = static_cast<size_t>(PyArray_ITEMSIZE(a));
    const Py_ssize_t n = static_cast<Py_ssize_t>(packed.size() / item);
    values = Ref::steal(PyList_New(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* s = PyArray_Scalar(packed.data() + static_cast<size_t>(i) * item, PyArray_DESCR(a), mask);
      if (!s) raise();
      // The list slot takes over the reference to `s`, so it is not released here.
      PyList_SET_ITEM(values.get(), i, s);
    }
  } else {
    Ref unique = call(getattr(c.global("np"), "unique"), Ref::borrow(mask));
    values = Ref::steal(PySequence_List(unique.get()));
  }
  // `list.remove` raises when the value is absent, hence the test first. It drops one match, which
  // is enough in a list of distinct values.
  if (contains(values.get(), bg_mask)) call_method(values.get(), "remove", Ref::borrow(bg_mask));
  return values;
}

// With candidates [1, 2, 3], None samples between one and three of them, 2 samples two, and 5
// returns the candidate list itself, without a copy or a draw. A sequence selector is returned as
// given.
Ref multi_choice(Call& c, PyObject* selector, const Ref& candidates) {
  if (is_listed(selector)) return Ref::borrow(selector);
  const Py_ssize_t n = PyObject_Length(candidates.get());
  if (n < 0) raise();
  Ref count = obj(static_cast<long long>(n));
  if (selector == Py_None) {
    // With no candidates the draw below would have the empty range 1 to 0, so an empty list is
    // returned before the generator is used.
    if (n == 0) return Ref::steal(PyList_New(0));
    Ref k = draw::randint(c, 1, count);
    return draw::sample(c, candidates, k);
  }
  if (compare(selector, count.get(), Py_LE)) return draw::sample(c, candidates, Ref::borrow(selector));
  return candidates;
}

Ref index_list(Py_ssize_t n) {
  Ref l = Ref::steal(PyList_New(n));
  for (Py_ssize_t i = 0; i < n; ++i) PyList_SET_ITEM(l.get(), i, obj(static_cast<long long>(i)).release());
  return l;
}

bool holds(Call& c, PyObject* mask, PyObject* value) {
  (void)c;
  if (kernel_array(mask)) {
    char key[8];
    // Never answers without reading the mask, and Key leads to a single scan. Only Unsure falls
    // back to Python's `in`, as masks the kernels cannot read do.
    switch (packed_key(np::arr(mask), value, key)) {
      case Match::Never: return false;
      case Match::Key: return kernels::holds_value(np::view(np::arr(mask)), key);
      case Match::Unsure: break;
    }
  }
  return contains(mask, value);
}

Ref zeros_like(Call& c, PyObject* mask) {
  if (kernel_array(mask)) {
    PyArrayObject* a = np::arr(mask);
    // The new array's memory is uninitialised until the memset. Being freshly allocated it has no
    // gaps, so clearing its whole byte count reaches every element, in whichever memory order was
    // kept from the mask.
    Ref z = Ref::steal(PyArray_NewLikeArray(a, NPY_KEEPORDER, nullptr, 0));
    std::memset(PyArray_DATA(np::arr(z)), 0, static_cast<size_t>(PyArray_NBYTES(np::arr(z))));
    return z;
  }
  return call(getattr(c.global("np"), "zeros_like"), Ref::borrow(mask));
}

namespace {
// region[mask == value] = 1, through NumPy.
void mark_by_numpy(PyObject* mask, PyObject* region, PyObject* value) {
  Ref equal = Ref::steal(PyObject_RichCompare(mask, value, Py_EQ));
  setitem(region, equal.get(), obj(1).get());
}

bool same_layout(PyObject* mask, PyObject* region) {
  if (!kernel_array(mask) || !kernel_array(region)) return false;
  PyArrayObject *m = np::arr(mask), *r = np::arr(region);
  // The kernel writes straight to memory, past NumPy's read-only check, so writability is tested
  // here. Equal element types are required as well as equal shapes.
  return PyArray_DIM(m, 0) == PyArray_DIM(r, 0) && PyArray_DIM(m, 1) == PyArray_DIM(r, 1) &&
         np::dtype(m) == np::dtype(r) && PyArray_ISWRITEABLE(r);
}
}  // namespace

// Returns an empty Ref, not an all-zero array, when no element matches, so callers must test the
// result. For the mask [[0, 2], [2, 1]] and value 2 the region is [[0, 1], [1, 0]].
Ref class_region(Call& c, PyObject* mask, PyObject* value) {
  if (kernel_array(mask)) {
    char key[8];
    const Match m = packed_key(np::arr(mask), value, key);
    if (m == Match::Never) return Ref();
    if (m == Match::Key) {
      Ref region = zeros_like(c, mask);
      np::Array r = view_of(region.get());
      // The marking pass itself reports whether anything matched, which saves a separate search; a
      // region left blank is dropped.
      if (!kernels::mark_equal(np::view(np::arr(mask)), r.view, key, 1)) return Ref();
      return region;
    }
  }
  if (!contains(mask, value)) return Ref();
  Ref region = zeros_like(c, mask);
  mark_by_numpy(mask, region.get(), value);
  return region;
}

// Marks `region` in place and leaves its other elements alone. Values with a certain key are
// gathered and marked together after the loop, while the rest are marked by NumPy as they come;
// the order does not matter because each mark writes 1.
bool mark_classes(Call& c, PyObject* mask, PyObject* region, PyObject* values) {
  const bool native = same_layout(mask, region);
  const size_t item = native ? static_cast<size_t>(PyArray_ITEMSIZE(np::arr(mask))) : 0;
  std::vector<char> keys;
  bool by_numpy = false;
  Ref it = Ref::steal(PyObject_GetIter(values));
  while (PyObject* raw = PyIter_Next(it.get())) {
    Ref value = Ref::steal(raw);
    if (native) {
      char key[8];
      const Match m = packed_key(np::arr(mask), value.get(), key);
      if (m == Match::Never) continue;
      if (m == Match::Key) {
        // Keys lie end to end, `item` bytes each, so two values for an int32 mask take 8 bytes and
        // the division below gives back 2. Without the native path `item` is 0, but `keys` then
        // stays empty and the division is never reached.
        keys.insert(keys.end(), key, key + item);
        continue;
      }
    }
    if (contains(mask, value.get())) {
      mark_by_numpy(mask, region, value.get());
      by_numpy = true;
    }
  }
  // PyIter_Next returns null both at the end and on failure, so an error raised by the iterator
  // shows up only here.
  if (PyErr_Occurred()) raise();
  bool any = false;
  if (!keys.empty())
    any = kernels::mark_equal(np::view(np::arr(mask)), view_of(region).view, keys.data(),
                              static_cast<int64_t>(keys.size() / item));
  return any || (by_numpy && any_nonzero(c, region));
}

bool any_nonzero(Call& c, PyObject* array) {
  if (kernel_array(array)) return kernels::any_nonzero(np::view(np::arr(array)));
  return truth(call(getattr(c.global("np"), "any"), Ref::borrow(array)));
}

bool max_nonzero(Call& c, PyObject* array) {
  // An empty array is left to `np.max`, which raises its own error for it. The test differs from
  // `any_nonzero` for negative elements: [-1, 0] has the maximum 0 and gives false.
  if (kernel_array(array) && PyArray_SIZE(np::arr(array)) > 0)
    return kernels::max_nonzero(np::view(np::arr(array)));
  Ref top = call(getattr(c.global("np"), "max"), Ref::borrow(array));
  return truth(Ref::steal(PyObject_RichCompare(top.get(), obj(0).get(), Py_NE)));
}

Ref either_nonzero(Call& c, PyObject* a, PyObject* b) {
  (void)c;
  if (kernel_array(a) && kernel_array(b)) {
    PyArrayObject *x = np::arr(a), *y = np::arr(b);
    // Arrays of different shapes go to the operators below, where NumPy broadcasts them or raises
    // its error.
    if (PyArray_DIM(x, 0) == PyArray_DIM(y, 0) && PyArray_DIM(x, 1) == PyArray_DIM(y, 1)) {
      np::Array out = np::empty({PyArray_DIM(x, 0), PyArray_DIM(x, 1)}, NPY_BOOL);
      kernels::either_nonzero(np::view(x), np::view(y), out.view);
      return std::move(out.object);
    }
  }
  Ref zero = obj(0);
  Ref left = Ref::steal(PyObject_RichCompare(a, zero.get(), Py_NE));
  Ref right = Ref::steal(PyObject_RichCompare(b, zero.get(), Py_NE));
  return Ref::steal(PyNumber_Or(left.get(), right.get()));
}

// ---- polygons -------------------------------------------------------------------------------

Py_ssize_t row_count(PyObject* points) {
  const Py_ssize_t n = PyObject_Length(points);
  if (n < 0) raise();
  return n;
}

Ref row_index(PyObject* k) { return to_int(k); }

Ref polygon_region(Call& c, PyObject* data, PyObject* kp_index) {
  return call_kw(c.global("outline_raster"), {Ref::borrow(data), Ref::borrow(kp_index)},
                 {{"one_class_only", Ref::borrow(Py_True)}});
}

// Sorts a new list, so the caller's sequence keeps its order; items that cannot be compared raise.
Ref ascending(PyObject* values) {
  Ref l = Ref::steal(PySequence_List(values));
  check(PyList_Sort(l.get()));
  return l;
}

// ---- crop stages --------------------------------------------------------------------------

Crop tight_crop(Call& c, PyObject* image, PyObject* region, PyObject* padding) {
  Ref result = call(c.global("tight_crop"), Ref::borrow(image), Ref::borrow(region), Ref::borrow(padding));
  Ref items[2];
  // The result must be a pair: the cropped image, then a box read in the order top, left, height,
  // width. The values stay Python objects, so later arithmetic follows their own types.
  unpack(result.get(), items, 2);
  Crop box;
  box.image = items[0];
  box.top = getitem(items[1], 0);
  box.left = getitem(items[1], 1);
  box.height = getitem(items[1], 2);
  box.width = getitem(items[1], 3);
  return box;
}

namespace {
// A null argument stands for None, so three nulls make the full slice `:`.
Ref slice(PyObject* start, PyObject* stop, PyObject* step) {
  return Ref::steal(PySlice_New(start, stop, step));
}
}  // namespace

// A top of 10 and a height of 5 take rows 10 to 14. Only the first two axes are indexed, so
// channels stay whole, and for an ndarray the result is a view that shares its memory.
Ref cut(PyObject* array, const Crop& box) {
  Ref rows = slice(box.top.get(), add(box.top.get(), box.height.get()).get(), nullptr);
  Ref cols = slice(box.left.get(), add(box.left.get(), box.width.get()).get(), nullptr);
  return getitem(Ref::borrow(array), tuple({rows, cols}));
}

// Even columns are shifted by the box's left and odd ones by its top, in a copy, so the given
// points stay as they were. With left 10, width 50 and a target width of 100, an x of 35 becomes
// 25 and, when stretched, 25 / 50 * 100 = 50. If the array holds integers, storing the result
// drops the fraction.
Ref mapped_points(PyObject* points, const Crop& box, bool stretch, const Size& size) {
  Ref copy = call_method(points, "copy");
  Ref all = slice(nullptr, nullptr, nullptr);
  Ref two = obj(2);
  auto map = [&](long long first, const Ref& origin, const Ref& extent, const Ref& side) {
    Ref columns = tuple({all, slice(first ? obj(first).get() : nullptr, nullptr, two.get())});
    Ref v = sub(getitem(copy, columns).get(), origin.get());
    if (stretch) v = mul(truediv(v.get(), extent.get()).get(), side.get());
    setitem(copy.get(), columns.get(), v.get());
  };
  map(0, box.left, box.width, size.w);
  map(1, box.top, box.height, size.h);
  return copy;
}

Ref resized(Call& c, PyObject* array, const Size& size, const char* interpolation) {
  return cv2::resize(c, array, size.w, size.h, interpolation);
}

// ---- the record transaction -------------------------------------------------------------

Transaction::Transaction(PyObject* data) : data_(data), exceptions_(std::uncaught_exceptions()) {}

Transaction::~Transaction() {
  if (done_) return;
  // Undo only a failing call: one that unwinds, or returns with an error set.
  if (std::uncaught_exceptions() <= exceptions_ && !PyErr_Occurred()) return;
  PyObject *type, *value, *tb;
  // The pending error is set aside because the calls below need a clean error state and clear
  // their own failures; it is put back at the end, so the caller sees the original one.
  PyErr_Fetch(&type, &value, &tb);
  // Entries are undone newest first, so a key set twice ends with its oldest value. Arrays get
  // their elements copied back in place, which restores them for every holder of the same array.
  for (auto e = entries_.rbegin(); e != entries_.rend(); ++e)
    if (PyObject_SetItem(data_, e->key, e->old.get()) < 0) PyErr_Clear();
  for (auto k = kept_.rbegin(); k != kept_.rend(); ++k)
    if (PyArray_CopyInto(np::arr(k->array), np::arr(k->copy)) < 0) PyErr_Clear();
  PyErr_Restore(type, value, tb);
}

// Must run before the array is changed, as the copy is what a failure restores. A second call for
// the same array is ignored, so a later, altered state cannot replace the first copy; values that
// are not arrays are skipped.
void Transaction::keep(PyObject* array) {
  if (!np::is_array(array)) return;
  for (const Kept& k : kept_)
    if (k.array.get() == array) return;
  Ref copy = Ref::steal(PyArray_NewCopy(np::arr(array), NPY_KEEPORDER));
  kept_.push_back({Ref::borrow(array), std::move(copy)});
}

void Transaction::set(const char* key, PyObject* value) {
  PyObject* k = intern(key);
  // The old value is read before the write, and the entry is logged only after the write succeeds.
  // If reading fails, for instance on a missing key in a dict, the record is left unchanged.
  Ref old = getitem(data_, k);
  setitem(data_, k, value);
  entries_.push_back({k, std::move(old)});
}

}  // namespace tarv::region
