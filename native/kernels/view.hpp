// A strided view of array memory: data pointer, shape, byte strides and
// element type. Kernels read and write NumPy's memory through it; it holds no
// Python object and owns nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tarv {

enum class DType : uint8_t {
  Bool, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float16, Float32, Float64, Other
};

inline constexpr int kMaxDims = 4;

// Loads and stores that tolerate misaligned memory (NumPy arrays need not be
// aligned); the compiler turns them into plain moves.
template <class T>
inline T load(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
inline void store(char* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

struct View {
  char* data = nullptr;
  int ndim = 0;
  int64_t shape[kMaxDims] = {};
  int64_t strides[kMaxDims] = {};  // in bytes, any sign
  DType type = DType::Other;
  int64_t itemsize = 0;

  // An image's axes: rows, columns and channels (1 for a 2-D array).
  int64_t rows() const { return ndim > 0 ? shape[0] : 1; }
  int64_t cols() const { return ndim > 1 ? shape[1] : 1; }
  int64_t channels() const { return ndim > 2 ? shape[2] : 1; }
  int64_t size() const {
    int64_t n = 1;
    for (int i = 0; i < ndim; ++i) n *= shape[i];
    return n;
  }
  bool empty() const { return size() == 0; }

  char* ptr(int64_t i) const { return data + i * strides[0]; }
  char* ptr(int64_t i, int64_t j) const { return data + i * strides[0] + j * strides[1]; }
  char* ptr(int64_t i, int64_t j, int64_t k) const {
    return data + i * strides[0] + j * strides[1] + k * strides[2];
  }
  // Stride between the channels of one pixel (0 for a 2-D array).
  int64_t channel_stride() const { return ndim > 2 ? strides[2] : 0; }

  template <class T>
  T get(int64_t i, int64_t j) const { return load<T>(ptr(i, j)); }
  template <class T>
  T get(int64_t i, int64_t j, int64_t k) const { return load<T>(ptr(i, j, k)); }
  template <class T>
  void set(int64_t i, int64_t j, T v) const { store<T>(ptr(i, j), v); }
  template <class T>
  void set(int64_t i, int64_t j, int64_t k, T v) const { store<T>(ptr(i, j, k), v); }

  // Rows [r0, r1) and columns [c0, c1) of the first two axes.
  View box(int64_t r0, int64_t r1, int64_t c0, int64_t c1) const {
    View v = *this;
    v.data = (r1 > r0 && c1 > c0) ? ptr(r0, c0) : data;
    v.shape[0] = r1 > r0 ? r1 - r0 : 0;
    v.shape[1] = c1 > c0 ? c1 - c0 : 0;
    return v;
  }
  // Channel k of a 3-D view, as a 2-D view (a 2-D view is its own channel 0).
  View channel(int64_t k) const {
    if (ndim < 3) return *this;
    View v = *this;
    v.data = data + k * strides[2];
    v.ndim = 2;
    return v;
  }
  // Whether the row's elements are packed: one pixel after the other, one
  // element after the other, so a row is a plain array of cols * channels.
  bool packed_rows() const {
    if (ndim == 1) return shape[0] <= 1 || strides[0] == itemsize;
    const int64_t c = channels();
    return (cols() <= 1 || strides[1] == itemsize * c) && (ndim < 3 || c <= 1 || strides[2] == itemsize);
  }
};

// Whether every element of the view lies at an address aligned for T, so
// its rows can be read through T pointers.
template <class T>
bool aligned_for(const View& v) {
  if (reinterpret_cast<uintptr_t>(v.data) % alignof(T)) return false;
  for (int i = 0; i < v.ndim; ++i)
    if (v.strides[i] % static_cast<int64_t>(alignof(T))) return false;
  return true;
}

// Calls f.template operator()<T>() with the C++ type of a numeric element
// type (integers of every width and float32/float64; not bool, not float16).
template <class F>
decltype(auto) visit_numeric(DType t, F&& f) {
  switch (t) {
    case DType::Int8: return f.template operator()<int8_t>();
    case DType::UInt8: return f.template operator()<uint8_t>();
    case DType::Int16: return f.template operator()<int16_t>();
    case DType::UInt16: return f.template operator()<uint16_t>();
    case DType::Int32: return f.template operator()<int32_t>();
    case DType::UInt32: return f.template operator()<uint32_t>();
    case DType::Int64: return f.template operator()<int64_t>();
    case DType::UInt64: return f.template operator()<uint64_t>();
    case DType::Float32: return f.template operator()<float>();
    case DType::Float64: return f.template operator()<double>();
    default: throw std::invalid_argument("unsupported element type");
  }
}

inline bool is_numeric(DType t) { return t != DType::Bool && t != DType::Float16 && t != DType::Other; }

// A test of one element on its bits, for any element type but Other: true
// when ((bits & keep) == want) == equal, the element's bits read as the
// unsigned integer of its width.
struct ElementTest {
  int64_t size;
  uint64_t keep, want;
  bool equal;
  bool operator()(const char* p) const {
    uint64_t bits;
    switch (size) {
      case 1: bits = load<uint8_t>(p); break;
      case 2: bits = load<uint16_t>(p); break;
      case 4: bits = load<uint32_t>(p); break;
      default: bits = load<uint64_t>(p); break;
    }
    return ((bits & keep) == want) == equal;
  }
};

// Non-zero as NumPy compares: on every bit of integers and bool, on all but
// the sign of floating point (-0.0 is 0, NaN is not).
inline ElementTest nonzero_test(DType t, int64_t itemsize) {
  const bool floating = t == DType::Float16 || t == DType::Float32 || t == DType::Float64;
  const uint64_t all = itemsize >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * itemsize)) - 1;
  return {itemsize, floating ? all >> 1 : ~uint64_t(0), 0, false};
}

// Equal to 1 as NumPy compares: 1.0 for floating point, True for bool (any
// non-zero byte), the integer 1 in its own width.
inline ElementTest one_test(DType t, int64_t itemsize) {
  switch (t) {
    case DType::Bool: return nonzero_test(t, itemsize);
    case DType::Float16: return {2, ~uint64_t(0), 0x3C00u, true};
    case DType::Float32: return {4, ~uint64_t(0), 0x3F800000u, true};
    case DType::Float64: return {8, ~uint64_t(0), 0x3FF0000000000000ULL, true};
    default: return {itemsize, ~uint64_t(0), 1, true};
  }
}

}  // namespace tarv
