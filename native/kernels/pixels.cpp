#include "kernels/pixels.hpp"

#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace tarv::kernels {

namespace {

template <class T, class C>
inline T cast_from(C x) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(x);
  } else {
    // Values lie in [0, 255] after the clip; NaN (float sources only) gives 0.
    return x == x ? static_cast<T>(x) : T(0);
  }
}

template <class S, class T>
struct Jitterer {
  using C = std::conditional_t<std::is_same_v<S, float>, float, double>;
  C s, b;
  T operator()(S in) const {
    C v = static_cast<C>(in) * s;
    v = v + b;
    // np.clip keeps NaN.
    if (v < C(0)) v = C(0);
    if (v > C(255)) v = C(255);
    return cast_from<T>(v);
  }
};

template <class S, class T>
void jitter_typed(const View& src, const View& dst, double scale, double shift) {
  using J = Jitterer<S, T>;
  const J f{static_cast<typename J::C>(scale), static_cast<typename J::C>(shift)};
  const int64_t rows = dst.rows(), cols = dst.cols(), dc = dst.channels();
  const int64_t ss = src.channel_stride(), ds = dst.channel_stride();
  // 8-bit sources take every value from a table of the 256 results; 16-bit
  // ones too when the patch has more elements than the table.
  constexpr bool small_type = sizeof(S) <= 2 && std::is_integral_v<S>;
  std::vector<T> table;
  if constexpr (small_type) {
    const size_t values = size_t(1) << (8 * sizeof(S));
    if (sizeof(S) == 1 || static_cast<size_t>(dst.size()) > values) {
      table.resize(values);
      for (size_t i = 0; i < values; ++i) table[i] = f(static_cast<S>(i));
    }
  }
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < cols; ++x) {
      const char* in = src.ptr(y, x);
      char* out = dst.ptr(y, x);
      for (int64_t k = 0; k < dc; ++k) {
        const S v = load<S>(in + k * ss);
        T r;
        if constexpr (small_type) {
          using U = std::make_unsigned_t<S>;
          r = table.empty() ? f(v) : table[static_cast<U>(v)];
        } else {
          r = f(v);
        }
        store<T>(out + k * ds, r);
      }
    }
  }
}

// The full value of a type: 255 for 8 bits, 1.0 for floating point.
template <class T>
T full_value() {
  if constexpr (std::is_floating_point_v<T>)
    return T(1);
  else
    return std::numeric_limits<T>::max();
}

}  // namespace

void jitter(const View& src, const View& dst, double scale, double shift) {
  visit_numeric(src.type, [&]<class S>() {
    visit_numeric(dst.type, [&]<class T>() { jitter_typed<S, T>(src, dst, scale, shift); });
  });
}

void copy(const View& dst, const View& src) {
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ds = dst.channel_stride(), ss = src.channel_stride();
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      char* out = dst.ptr(y, x);
      const char* in = src.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) std::memcpy(out + k * ds, in + k * ss, item);
    }
}

void paste_where(const View& dst, const View& patch, const View& keep) {
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ds = dst.channel_stride(), ps = patch.channel_stride();
  const bool packed = dst.packed_rows() && patch.packed_rows();
  const size_t pixel = item * static_cast<size_t>(n);
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t x = 0; x < cols; ++x) {
      if (*keep.ptr(y, x)) continue;
      char* out = dst.ptr(y, x);
      const char* in = patch.ptr(y, x);
      if (packed) {
        std::memcpy(out, in, pixel);
      } else {
        for (int64_t k = 0; k < n; ++k) std::memcpy(out + k * ds, in + k * ps, item);
      }
    }
  }
}

void copy_where_zero(const View& dst, const View& src, const View& mask) {
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x)
      for (int64_t k = 0; k < n; ++k) {
        const int64_t i = dst.ndim > 2 ? k : 0;
        if (*(mask.ndim > 2 ? mask.ptr(y, x, i) : mask.ptr(y, x))) continue;
        std::memcpy(dst.ndim > 2 ? dst.ptr(y, x, i) : dst.ptr(y, x),
                    src.ndim > 2 ? src.ptr(y, x, i) : src.ptr(y, x), item);
      }
}

void set_where_transparent(const View& mask, const View& alpha, uint8_t value) {
  visit_numeric(alpha.type, [&]<class A>() {
    for (int64_t y = 0; y < mask.rows(); ++y)
      for (int64_t x = 0; x < mask.cols(); ++x)
        if (alpha.get<A>(y, x) == A(0)) *mask.ptr(y, x) = static_cast<char>(value);
  });
}

int64_t count_nonzero(const View& mask) {
  int64_t n = 0;
  for (int64_t y = 0; y < mask.rows(); ++y)
    for (int64_t x = 0; x < mask.cols(); ++x) n += *mask.ptr(y, x) != 0;
  return n;
}

void fill(const View& mask, uint8_t value) {
  for (int64_t y = 0; y < mask.rows(); ++y)
    for (int64_t x = 0; x < mask.cols(); ++x) *mask.ptr(y, x) = static_cast<char>(value);
}

namespace {

// First and last non-zero entry of a vector of per-row or per-column flags.
Extent extent_of(const std::vector<uint8_t>& any) {
  Extent e;
  long long count = 0;
  for (size_t i = 0; i < any.size(); ++i) {
    if (!any[i]) continue;
    if (count++ == 0) e.first = static_cast<long long>(i);
    e.last = static_cast<long long>(i);
  }
  e.two_or_more = count >= 2;
  return e;
}

}  // namespace

LabelExtents label_extents(const View& mask) {
  const int64_t rows_n = mask.rows(), cols_n = mask.cols();
  std::vector<uint8_t> rows(static_cast<size_t>(rows_n), 0), cols(static_cast<size_t>(cols_n), 0);
  uint8_t* any_col = cols.data();
  for (int64_t y = 0; y < rows_n; ++y) {
    const uint8_t* m = reinterpret_cast<const uint8_t*>(mask.ptr(y));
    const int64_t step = mask.strides[1];
    uint8_t any = 0;
    for (int64_t x = 0; x < cols_n; ++x) {
      const uint8_t v = m[x * step];
      any_col[x] |= v;
      any |= v;
    }
    rows[static_cast<size_t>(y)] = any;
  }
  return {extent_of(rows), extent_of(cols)};
}

void restore_labels(const View& out, const View& image, const View& mask) {
  const int64_t rows = out.rows(), cols = out.cols(), n = out.channels();
  const size_t item = static_cast<size_t>(out.itemsize);
  const int64_t os = out.channel_stride(), is = image.channel_stride();
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      if (!*mask.ptr(y, x)) continue;
      char* o = out.ptr(y, x);
      const char* in = image.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) std::memcpy(o + k * os, in + k * is, item);
    }
}

void match_channels(const View& src, const View& dst) {
  if (src.empty() || dst.empty()) return;
  const int64_t from = src.channels(), to = dst.channels();
  const int64_t copied = from >= to ? to : from == 1 ? to : from;
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ss = src.channel_stride(), ds = dst.channel_stride();
  std::vector<char> full(item, 0);
  if (dst.type == DType::Bool)
    full[0] = 1;
  else if (dst.type == DType::Float16)
    store<uint16_t>(full.data(), 0x3C00);  // 1.0
  else if (is_numeric(dst.type))
    visit_numeric(dst.type, [&]<class T>() { store<T>(full.data(), full_value<T>()); });
  for (int64_t y = 0; y < dst.rows(); ++y)
    for (int64_t x = 0; x < dst.cols(); ++x) {
      const char* in = src.ptr(y, x);
      char* out = dst.ptr(y, x);
      for (int64_t k = 0; k < copied; ++k) std::memcpy(out + k * ds, in + (from == 1 ? 0 : k) * ss, item);
      for (int64_t k = copied; k < to; ++k) std::memcpy(out + k * ds, full.data(), item);
    }
}

}  // namespace tarv::kernels
