#include "kernels/crop.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

namespace tarv::kernels {

namespace {

// Bool views are read as bytes; where their truth matters the callers say so.
template <class F>
decltype(auto) visit_readable(DType t, F&& f) {
  if (t == DType::Bool) return f.template operator()<uint8_t>();
  return visit_numeric(t, f);
}

// One row of a view. Packed, aligned rows are read as plain arrays, so that
// the loops over them vectorise; other rows element by element at their own
// stride, with loads that tolerate misaligned memory.
template <class T, bool Packed>
struct Line {
  const char* p;
  int64_t step;
  T operator[](int64_t x) const {
    if constexpr (Packed) return reinterpret_cast<const T*>(p)[x];
    return load<T>(p + x * step);
  }
};

// f(line) with the row's accessor.
template <class T, class F>
decltype(auto) with_line(const char* row, int64_t step, F&& f) {
  if (step == static_cast<int64_t>(sizeof(T)) && reinterpret_cast<uintptr_t>(row) % alignof(T) == 0)
    return f(Line<T, true>{row, step});
  return f(Line<T, false>{row, step});
}

template <class T>
inline T at(const char* row, int64_t step, int64_t x) {
  return load<T>(row + x * step);
}

// An element's bits: floats as unsigned integers of their width, so that
// the scans over them stay in integer lanes; integers as they are.
template <class T>
struct RawOf {
  using type = T;
};
template <>
struct RawOf<float> {
  using type = uint32_t;
};
template <>
struct RawOf<double> {
  using type = uint64_t;
};
template <class T>
using Raw = typename RawOf<T>::type;

// Non-zero (as a value to OR together) exactly when the element is not 0: a
// float with any bit set but the sign (NaN included, -0.0 not).
template <class T>
inline Raw<T> nonzero_bits(Raw<T> r) {
  if constexpr (std::is_floating_point_v<T>)
    return r & static_cast<Raw<T>>(static_cast<Raw<T>>(~Raw<T>(0)) >> 1);
  else
    return r;
}

// Elements per block of the early-exit scans: long enough for the compiler to
// vectorise the block, short enough to stop soon after a hit.
constexpr int64_t kBlock = 64;

// The first index in [lo, hi) of a non-zero element of a row, or hi.
template <class T>
int64_t first_nonzero(const char* row, int64_t step, int64_t lo, int64_t hi) {
  return with_line<Raw<T>>(row, step, [&](auto line) {
    int64_t x = lo;
    for (; x + kBlock <= hi; x += kBlock) {
      Raw<T> hit = 0;
      for (int64_t j = 0; j < kBlock; ++j) hit |= line[x + j];
      if (nonzero_bits<T>(hit)) break;
    }
    for (; x < hi; ++x)
      if (nonzero_bits<T>(line[x])) return x;
    return hi;
  });
}

// The last index in [lo, hi) of a non-zero element of a row, or lo - 1.
template <class T>
int64_t last_nonzero(const char* row, int64_t step, int64_t lo, int64_t hi) {
  return with_line<Raw<T>>(row, step, [&](auto line) {
    int64_t x = hi;
    for (; x - kBlock >= lo; x -= kBlock) {
      Raw<T> hit = 0;
      for (int64_t j = 1; j <= kBlock; ++j) hit |= line[x - j];
      if (nonzero_bits<T>(hit)) break;
    }
    for (; x > lo; --x)
      if (nonzero_bits<T>(line[x - 1])) return x - 1;
    return lo - 1;
  });
}

// Bounds of the rows and columns holding a non-zero element, noting whether
// any element is negative: every row is reduced once, to the OR of its
// elements' bits (non-zero exactly when some element is, once a float's
// sign bit is masked off; the sign bit set when some element may be
// negative), and only the rows holding a non-zero element are searched
// from their ends for new columns.
template <class T>
bool box_and_sign(const View& m, LineBounds& b) {
  using R = std::make_unsigned_t<Raw<T>>;
  constexpr R kSign = static_cast<R>(R(1) << (8 * sizeof(R) - 1));
  const int64_t rows = m.rows(), cols = m.cols(), step = m.strides[1];
  b = LineBounds{};
  if (rows == 0 || cols == 0) return true;  // however long the other side
  bool negative = false;
  int64_t left = cols, right = -1;
  for (int64_t y = 0; y < rows; ++y) {
    const char* row = m.ptr(y);
    const R bits = with_line<R>(row, step, [&](auto line) {
      R o = 0;
      for (int64_t x = 0; x < cols; ++x) o |= line[x];
      return o;
    });
    if (bits & kSign) {
      if constexpr (std::is_floating_point_v<T>) {
        // -0.0 and NaN carry the sign bit without being negative.
        with_line<T>(row, step, [&](auto line) {
          uint8_t n = 0;
          for (int64_t x = 0; x < cols; ++x) n |= line[x] < T(0);
          negative |= n != 0;
        });
      } else {
        negative = true;
      }
    }
    if (!nonzero_bits<T>(static_cast<Raw<T>>(bits))) continue;
    if (!b.rows) b.top = y;
    b.rows = true;
    b.bottom = y;
    if (left > 0) left = std::min(left, first_nonzero<T>(row, step, 0, left));
    if (right < cols - 1) right = std::max(right, last_nonzero<T>(row, step, right + 1, cols));
  }
  if (b.rows) {
    b.cols = true;
    b.left = left;
    b.right = right;
  }
  return !negative;
}

// Bounds of the rows and columns holding a non-zero element: the box of the
// region, found from its edges inwards.
template <class T>
void box_of_nonzero(const View& m, LineBounds& b) {
  const int64_t rows = m.rows(), cols = m.cols(), step = m.strides[1];
  b = LineBounds{};
  if (rows == 0 || cols == 0) return;
  int64_t top = 0;
  while (top < rows && first_nonzero<T>(m.ptr(top), step, 0, cols) == cols) ++top;
  if (top == rows) return;
  int64_t bottom = rows - 1;
  while (bottom > top && first_nonzero<T>(m.ptr(bottom), step, 0, cols) == cols) --bottom;
  int64_t left = cols, right = -1;
  for (int64_t y = top; y <= bottom; ++y) {
    const char* row = m.ptr(y);
    if (left > 0) left = std::min(left, first_nonzero<T>(row, step, 0, left));
    if (right < cols - 1) right = std::max(right, last_nonzero<T>(row, step, right + 1, cols));
  }
  b.rows = b.cols = true;
  b.top = top;
  b.bottom = bottom;
  b.left = left;
  b.right = right;
}

// Exact line sums of an integer view, wrapping around in 64 bits as NumPy's
// int64 and uint64 accumulators do.
template <class T>
void sums_of_lines(const View& m, LineBounds& b) {
  const int64_t rows = m.rows(), cols = m.cols(), step = m.strides[1];
  b = LineBounds{};
  if (rows == 0 || cols == 0) return;  // no line sums to anything but 0
  std::vector<uint64_t> col(static_cast<size_t>(cols), 0);
  for (int64_t y = 0; y < rows; ++y) {
    uint64_t sum = 0;
    with_line<T>(m.ptr(y), step, [&](auto line) {
      uint64_t* c = col.data();
      for (int64_t x = 0; x < cols; ++x) {
        uint64_t v;
        if constexpr (std::is_signed_v<T>)
          v = static_cast<uint64_t>(static_cast<int64_t>(line[x]));
        else
          v = static_cast<uint64_t>(line[x]);
        sum += v;
        c[x] += v;
      }
    });
    if (sum != 0) {
      if (!b.rows) b.top = y;
      b.rows = true;
      b.bottom = y;
    }
  }
  for (int64_t x = 0; x < cols; ++x)
    if (col[static_cast<size_t>(x)] != 0) {
      if (!b.cols) b.left = x;
      b.cols = true;
      b.right = x;
    }
}

// Presence of each value of a type of one or two bytes.
template <class T>
void distinct_small(const View& v, bool truth, std::vector<char>& out) {
  using U = std::make_unsigned_t<T>;
  constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
  std::vector<uint8_t> seen(kValues, 0);
  const int64_t rows = v.rows(), cols = v.cols(), step = v.strides[1];
  for (int64_t y = 0; y < rows && cols > 0; ++y)
    with_line<T>(v.ptr(y), step, [&](auto line) {
      uint8_t* s = seen.data();
      for (int64_t x = 0; x < cols; ++x) s[static_cast<U>(line[x])] = 1;
    });
  out.clear();
  if (truth) {  // bool: False, True
    bool any_true = false;
    for (size_t i = 1; i < kValues; ++i) any_true |= seen[i] != 0;
    if (seen[0]) out.push_back(0);
    if (any_true) out.push_back(1);
    return;
  }
  const long long lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  for (long long value = lo; value <= hi; ++value)
    if (seen[static_cast<U>(static_cast<T>(value))]) {
      const T e = static_cast<T>(value);
      const char* p = reinterpret_cast<const char*>(&e);
      out.insert(out.end(), p, p + sizeof(T));
    }
}

// Presence over the range [min, max] of a wider integer type, when it is
// narrow enough for a table.
template <class T>
bool distinct_wide(const View& v, std::vector<char>& out) {
  const int64_t rows = v.rows(), cols = v.cols(), step = v.strides[1];
  out.clear();
  if (rows == 0 || cols == 0) return true;
  T lo = at<T>(v.ptr(0), step, 0), hi = lo;
  for (int64_t y = 0; y < rows; ++y)
    with_line<T>(v.ptr(y), step, [&](auto line) {
      T l = lo, h = hi;
      for (int64_t x = 0; x < cols; ++x) {
        const T e = line[x];
        l = e < l ? e : l;
        h = e > h ? e : h;
      }
      lo = l;
      hi = h;
    });
  using U = std::make_unsigned_t<T>;
  const uint64_t span = static_cast<uint64_t>(static_cast<U>(hi) - static_cast<U>(lo));
  constexpr uint64_t kMaxSpan = uint64_t(1) << 24;
  if (span >= kMaxSpan) return false;
  std::vector<uint8_t> seen(static_cast<size_t>(span) + 1, 0);
  for (int64_t y = 0; y < rows; ++y) {
    const char* row = v.ptr(y);
    for (int64_t x = 0; x < cols; ++x)
      seen[static_cast<size_t>(static_cast<U>(at<T>(row, step, x)) - static_cast<U>(lo))] = 1;
  }
  for (uint64_t i = 0; i <= span; ++i)
    if (seen[static_cast<size_t>(i)]) {
      const T e = static_cast<T>(static_cast<U>(static_cast<U>(lo) + static_cast<U>(i)));
      const char* p = reinterpret_cast<const char*>(&e);
      out.insert(out.end(), p, p + sizeof(T));
    }
  return true;
}

template <class T>
T value_at(const char* values, int64_t i) {
  return load<T>(values + i * static_cast<int64_t>(sizeof(T)));
}

template <class T>
bool mark_typed(const View& mask, const View& region, const char* values, int64_t count, bool truth) {
  const int64_t rows = mask.rows(), cols = mask.cols();
  const int64_t ms = mask.strides[1], rs = region.strides[1];
  const T one = T(1);
  bool any = false;
  if (rows == 0 || cols == 0) return false;  // however long the other side
  if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>) {
    if (count > 1 || truth) {
      using U = std::make_unsigned_t<T>;
      constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
      std::vector<uint8_t> table(kValues, 0);
      for (int64_t i = 0; i < count; ++i) {
        const T e = value_at<T>(values, i);
        if (truth) {
          for (size_t b = 0; b < kValues; ++b)
            if ((b != 0) == (e != 0)) table[b] = 1;
        } else {
          table[static_cast<U>(e)] = 1;
        }
      }
      for (int64_t y = 0; y < rows; ++y) {
        char* r = region.ptr(y);
        uint8_t hit = 0;
        with_line<T>(mask.ptr(y), ms, [&](auto line) {
          const uint8_t* t = table.data();
          for (int64_t x = 0; x < cols; ++x) {
            const uint8_t h = t[static_cast<U>(line[x])];
            hit |= h;
            if (h) store<T>(r + x * rs, one);
          }
        });
        any |= hit != 0;
      }
      return any;
    }
  }
  if (count == 1) {
    const T e = value_at<T>(values, 0);
    for (int64_t y = 0; y < rows; ++y) {
      char* r = region.ptr(y);
      uint8_t hit = 0;
      with_line<T>(mask.ptr(y), ms, [&](auto line) {
        if (rs == static_cast<int64_t>(sizeof(T))) {
          for (int64_t x = 0; x < cols; ++x) {
            const uint8_t t = line[x] == e;
            hit |= t;
            const T old = load<T>(r + x * static_cast<int64_t>(sizeof(T)));
            store<T>(r + x * static_cast<int64_t>(sizeof(T)), t ? one : old);
          }
        } else {
          for (int64_t x = 0; x < cols; ++x) {
            const uint8_t t = line[x] == e;
            hit |= t;
            if (t) store<T>(r + x * rs, one);
          }
        }
      });
      any |= hit != 0;
    }
    return any;
  }
  std::vector<T> set(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) set[static_cast<size_t>(i)] = value_at<T>(values, i);
  for (int64_t y = 0; y < rows; ++y) {
    const char* m = mask.ptr(y);
    char* r = region.ptr(y);
    for (int64_t x = 0; x < cols; ++x) {
      const T v = at<T>(m, ms, x);
      if (std::find(set.begin(), set.end(), v) != set.end()) {
        store<T>(r + x * rs, one);
        any = true;
      }
    }
  }
  return any;
}

template <class T>
bool holds_typed(const View& mask, const char* value, bool truth) {
  const int64_t rows = mask.rows(), cols = mask.cols(), step = mask.strides[1];
  const T e = load<T>(value);
  if (rows == 0 || cols == 0) return false;
  for (int64_t y = 0; y < rows; ++y) {
    uint8_t hit = 0;
    with_line<T>(mask.ptr(y), step, [&](auto line) {
      if (truth) {
        for (int64_t x = 0; x < cols; ++x) hit |= (line[x] != 0) == (e != 0);
      } else {
        for (int64_t x = 0; x < cols; ++x) hit |= line[x] == e;
      }
    });
    if (hit) return true;
  }
  return false;
}

template <class T>
void truth_row(const View& v, int64_t y, uint8_t* out) {
  const int64_t cols = v.cols();
  with_line<Raw<T>>(v.ptr(y), v.strides[1], [&](auto line) {
    for (int64_t x = 0; x < cols; ++x) out[x] = nonzero_bits<T>(line[x]) != 0;
  });
}

void truth_of_row(const View& v, int64_t y, uint8_t* out) {
  visit_readable(v.type, [&]<class T>() { truth_row<T>(v, y, out); });
}

}  // namespace

bool readable(DType t) { return t == DType::Bool || is_numeric(t); }

bool distinct_values(const View& v, std::vector<char>& out) {
  if (v.ndim != 2) return false;
  switch (v.type) {
    case DType::Bool: distinct_small<uint8_t>(v, true, out); return true;
    case DType::Int8: distinct_small<int8_t>(v, false, out); return true;
    case DType::UInt8: distinct_small<uint8_t>(v, false, out); return true;
    case DType::Int16: distinct_small<int16_t>(v, false, out); return true;
    case DType::UInt16: distinct_small<uint16_t>(v, false, out); return true;
    case DType::Int32: return distinct_wide<int32_t>(v, out);
    case DType::UInt32: return distinct_wide<uint32_t>(v, out);
    case DType::Int64: return distinct_wide<int64_t>(v, out);
    case DType::UInt64: return distinct_wide<uint64_t>(v, out);
    default: return false;
  }
}

bool mark_equal(const View& mask, const View& region, const char* values, int64_t count) {
  if (count <= 0) return false;
  const bool truth = mask.type == DType::Bool;
  return visit_readable(mask.type,
                        [&]<class T>() { return mark_typed<T>(mask, region, values, count, truth); });
}

bool holds_value(const View& mask, const char* value) {
  const bool truth = mask.type == DType::Bool;
  return visit_readable(mask.type, [&]<class T>() { return holds_typed<T>(mask, value, truth); });
}

bool nonzero_line_bounds(const View& m, LineBounds& out) {
  if (m.ndim != 2 || !readable(m.type)) return false;
  return visit_readable(m.type, [&]<class T>() {
    if constexpr (std::is_floating_point_v<T>) {
      // Without negative elements a float line sums to zero exactly when
      // each element is zero.
      return box_and_sign<T>(m, out);
    } else if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 4) {
      // Line sums this narrow cannot wrap around.
      if (m.rows() < (int64_t(1) << 31) && m.cols() < (int64_t(1) << 31)) {
        box_of_nonzero<T>(m, out);
        return true;
      }
      sums_of_lines<T>(m, out);
      return true;
    } else if constexpr (sizeof(T) <= 4) {
      if (m.rows() < (int64_t(1) << 31) && m.cols() < (int64_t(1) << 31) && box_and_sign<T>(m, out))
        return true;
      sums_of_lines<T>(m, out);
      return true;
    } else {
      sums_of_lines<T>(m, out);
      return true;
    }
  });
}

bool any_nonzero(const View& v) {
  return visit_readable(v.type, [&]<class T>() {
    const int64_t rows = v.rows(), cols = v.cols(), step = v.strides[1];
    if (rows == 0 || cols == 0) return false;
    for (int64_t y = 0; y < rows; ++y)
      if (first_nonzero<T>(v.ptr(y), step, 0, cols) != cols) return true;
    return false;
  });
}

bool max_nonzero(const View& v) {
  return visit_readable(v.type, [&]<class T>() {
    const int64_t rows = v.rows(), cols = v.cols(), step = v.strides[1];
    if constexpr (std::is_floating_point_v<T>) {
      // Block by block: a block holding a non-zero element and no sign bit
      // holds a positive element (or NaN), so the largest is not 0; a block
      // with sign bits is looked at element by element. Without any sign
      // bit and without such a block every element is +0.0.
      using R = Raw<T>;
      constexpr R kMagnitude = static_cast<R>(~R(0)) >> 1;
      R signs = 0;
      for (int64_t y = 0; y < rows; ++y) {
        const char* row = v.ptr(y);
        const bool found = with_line<R>(row, step, [&](auto line) {
          for (int64_t x0 = 0; x0 < cols; x0 += kBlock) {
            const int64_t x1 = std::min(cols, x0 + kBlock);
            R s = 0;
            for (int64_t x = x0; x < x1; ++x) s |= line[x];
            const R a = s & kMagnitude;
            signs |= s;
            if (!a) continue;
            if (!(s & ~kMagnitude)) return true;
            for (int64_t x = x0; x < x1; ++x) {
              const T e = at<T>(row, step, x);
              if (e > T(0) || e != e) return true;
            }
          }
          return false;
        });
        if (found) return true;
      }
      if (!(signs & ~kMagnitude)) return false;
    }
    T best = at<T>(v.ptr(0), step, 0);
    uint8_t nan = 0;
    for (int64_t y = 0; y < rows; ++y)
      with_line<T>(v.ptr(y), step, [&](auto line) {
        T b = best;
        uint8_t n = 0;
        for (int64_t x = 0; x < cols; ++x) {
          const T e = line[x];
          if constexpr (std::is_floating_point_v<T>) n |= e != e;
          b = e > b ? e : b;
        }
        best = b;
        nan |= n;
      });
    return nan != 0 || best != T(0);
  });
}

void either_nonzero(const View& a, const View& b, const View& out) {
  const int64_t rows = out.rows(), cols = out.cols();
  if (rows == 0 || cols == 0) return;
  if (b.type == DType::Float64 && out.packed_rows()) {
    // A region beside a polygon grid: one pass over both.
    visit_readable(a.type, [&]<class T>() {
      for (int64_t y = 0; y < rows; ++y) {
        uint8_t* o = reinterpret_cast<uint8_t*>(out.ptr(y));
        with_line<Raw<T>>(a.ptr(y), a.strides[1], [&](auto la) {
          with_line<uint64_t>(b.ptr(y), b.strides[1], [&](auto lb) {
            for (int64_t x = 0; x < cols; ++x)
              o[x] = (nonzero_bits<T>(la[x]) != 0) | (nonzero_bits<double>(lb[x]) != 0);
          });
        });
      }
    });
    return;
  }
  std::vector<uint8_t> ta(static_cast<size_t>(cols)), tb(static_cast<size_t>(cols));
  for (int64_t y = 0; y < rows; ++y) {
    truth_of_row(a, y, ta.data());
    truth_of_row(b, y, tb.data());
    char* o = out.ptr(y);
    for (int64_t x = 0; x < cols; ++x) store<uint8_t>(o + x * out.strides[1], ta[x] | tb[x]);
  }
}

}  // namespace tarv::kernels
