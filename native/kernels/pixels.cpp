#include "kernels/pixels.hpp"

#include "kernels/half.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace tarv::kernels {

namespace {

// The self-comparison fails only for NaN, whose conversion to an integer is undefined in C++, so
// it is replaced before the cast. Other values truncate: 254.9 becomes 254. Floating-point targets
// receive NaN unchanged.
template <class T, class C>
inline T cast_from(C x) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(x);
  } else {
    // Values lie in [0, 255] after the clip; NaN (float sources only) gives 0.
    return x == x ? static_cast<T>(x) : T(0);
  }
}

// clip(in * s + b, 0, 255) in NumPy's precision for the source type (single
// for float32, double otherwise), cast to T.
template <class S, class T>
struct Jitterer {
  using C = std::conditional_t<std::is_same_v<S, float>, float, double>;
  C s, b;
  // Product and sum are separate statements so that each is rounded on its own; joined in one
  // expression, a compiler could fuse them and change the last bit. With s = 1.5 and b = -20, an
  // input of 100 gives 130, and 200 gives 280, which is clipped to 255. Both clip tests are false
  // for NaN, so it reaches the cast.
  T operator()(S in) const {
    C v = static_cast<C>(in) * s;
    v = v + b;
    // np.clip keeps NaN.
    if (v < C(0)) v = C(0);
    if (v > C(255)) v = C(255);
    return cast_from<T>(v);
  }
};

// The patch of an 8-bit image: every source type, through a table of the 256
// results for 8-bit sources and for 16-bit ones larger than their table.
template <class S>
void jitter_to_bytes(const View& src, const View& dst, double scale, double shift) {
  using T = uint8_t;
  using J = Jitterer<S, T>;
  const J f{static_cast<typename J::C>(scale), static_cast<typename J::C>(shift)};
  const int64_t rows = dst.rows(), cols = dst.cols(), dc = dst.channels();
  const int64_t ss = src.channel_stride(), ds = dst.channel_stride();
  constexpr bool small_type = sizeof(S) <= 2 && std::is_integral_v<S>;
  std::vector<T> table;
  if constexpr (small_type) {
    const size_t values = size_t(1) << (8 * sizeof(S));
    if (sizeof(S) == 1 || static_cast<size_t>(dst.size()) > values) {
      table.resize(values);
      for (size_t i = 0; i < values; ++i) table[i] = f(static_cast<S>(i));
    }
  }
  auto value = [&](S v) -> T {
    if constexpr (small_type) {
      using U = std::make_unsigned_t<S>;
      if (!table.empty()) return table[static_cast<U>(v)];
    }
    return f(v);
  };
  const int64_t sc = src.channels();
  if (src.packed_rows() && dst.packed_rows() && aligned_for<S>(src)) {
    // Whole rows through plain pointers.
    for (int64_t y = 0; y < rows; ++y) {
      const S* in = reinterpret_cast<const S*>(src.ptr(y));
      T* out = reinterpret_cast<T*>(dst.ptr(y));
      if (sc == dc) {
        for (int64_t i = 0, n = cols * dc; i < n; ++i) out[i] = value(in[i]);
      } else {
        for (int64_t x = 0; x < cols; ++x, in += sc, out += dc)
          for (int64_t k = 0; k < dc; ++k) out[k] = value(in[k]);
      }
    }
    return;
  }
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const char* in = src.ptr(y, x);
      char* out = dst.ptr(y, x);
      for (int64_t k = 0; k < dc; ++k) store<T>(out + k * ds, value(load<S>(in + k * ss)));
    }
}

// Calls f.template operator()<S>() with the C++ type of a source element type:
// the numeric ones, bool (read as its byte) and float16 (as Half).
template <class F>
void visit_source(DType t, F&& f) {
  switch (t) {
    case DType::Bool: return f.template operator()<bool>();
    case DType::Float16: return f.template operator()<Half>();
    default: return visit_numeric(t, std::forward<F>(f));
  }
}

// One jittered value, before the cast to the patch's type. Float32 sources
// are computed in single precision and float16 ones in half precision (each
// operation computed in single precision and rounded to half, as NumPy does),
// all others in double precision; the value is returned exactly as a double.
template <class S>
struct Affine {
  double scale, shift;
  double operator()(const char* p) const {
    if constexpr (std::is_same_v<S, bool>) {
      return Jitterer<double, double>{scale, shift}(load<uint8_t>(p) != 0 ? 1.0 : 0.0);
    } else if constexpr (std::is_same_v<S, Half>) {
      const auto half = [](double x) { return half_to_float(half_from_double(x)); };
      float v = half(static_cast<double>(half_to_float(load<Half>(p)) * half(scale)));
      v = half(static_cast<double>(v + half(shift)));
      if (v < 0.0f) v = 0.0f;
      if (v > 255.0f) v = 255.0f;
      return static_cast<double>(v);
    } else {
      using J = Jitterer<S, double>;
      return J{static_cast<typename J::C>(scale), static_cast<typename J::C>(shift)}(load<S>(p));
    }
  }
};

// Every other pair of types: a row of values in double precision, then cast.
void jitter_any(const View& src, const View& dst, double scale, double shift) {
  const int64_t rows = dst.rows(), cols = dst.cols(), dc = dst.channels();
  const int64_t ss = src.channel_stride(), ds = dst.channel_stride();
  std::vector<double> row(static_cast<size_t>(cols * dc));
  for (int64_t y = 0; y < rows; ++y) {
    visit_source(src.type, [&]<class S>() {
      const Affine<S> f{scale, shift};
      double* v = row.data();
      for (int64_t x = 0; x < cols; ++x) {
        const char* in = src.ptr(y, x);
        for (int64_t k = 0; k < dc; ++k) *v++ = f(in + k * ss);
      }
    });
    visit_numeric(dst.type, [&]<class T>() {
      const double* v = row.data();
      for (int64_t x = 0; x < cols; ++x) {
        char* out = dst.ptr(y, x);
        for (int64_t k = 0; k < dc; ++k) store<T>(out + k * ds, cast_from<T>(*v++));
      }
    });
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

// Each entry point below returns at once for an empty picture or mask, so
// that a side of any length with nothing across it costs nothing.

void jitter(const View& src, const View& dst, double scale, double shift) {
  if (dst.empty()) return;
  if (dst.type == DType::UInt8 && is_numeric(src.type))
    return visit_numeric(src.type, [&]<class S>() { jitter_to_bytes<S>(src, dst, scale, shift); });
  jitter_any(src, dst, scale, shift);
}

namespace {

// Calls f.template operator()<B>() with the unsigned integer type of an
// element size of 1, 2, 4 or 8 bytes (to move elements of any type of that
// size) and returns its result; false for other sizes.
template <class F>
bool visit_size(int64_t itemsize, F&& f) {
  switch (itemsize) {
    case 1: return f.template operator()<uint8_t>();
    case 2: return f.template operator()<uint16_t>();
    case 4: return f.template operator()<uint32_t>();
    case 8: return f.template operator()<uint64_t>();
    // The false result lets callers fall back to their memcpy loops, which take any element size.
    default: return false;
  }
}

}  // namespace

bool mask_type(const View& m) { return m.type != DType::Other; }

void copy(const View& dst, const View& src) {
  if (dst.empty()) return;
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  if (dst.packed_rows() && src.packed_rows()) {
    const size_t bytes = static_cast<size_t>(cols * n) * item;
    for (int64_t y = 0; y < rows; ++y) std::memcpy(dst.ptr(y), src.ptr(y), bytes);
    return;
  }
  const int64_t ds = dst.channel_stride(), ss = src.channel_stride();
  const bool done = visit_size(dst.itemsize, [&]<class B>() {
    // Pixels of packed channels one after the other (a picture's first
    // channels, say): element moves through plain loads and stores.
    if (n > 1 && (ds != dst.itemsize || ss != src.itemsize)) return false;
    const int64_t dp = dst.strides[1], sp = src.strides[1];
    for (int64_t y = 0; y < rows; ++y) {
      char* out = dst.ptr(y);
      const char* in = src.ptr(y);
      for (int64_t x = 0; x < cols; ++x, out += dp, in += sp)
        for (int64_t k = 0; k < n; ++k) store<B>(out + k * sizeof(B), load<B>(in + k * sizeof(B)));
    }
    return true;
  });
  if (done) return;
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      char* out = dst.ptr(y, x);
      const char* in = src.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) std::memcpy(out + k * ds, in + k * ss, item);
    }
}

namespace {

// Copies whole pixels of src into dst wherever the 2-D mask (any element type
// masks take) is non-zero (or zero), a run of such pixels at a time where the
// pixels are packed.
void copy_where(const View& dst, const View& src, const View& mask, bool copy_on_nonzero) {
  if (dst.empty()) return;
  const ElementTest set = nonzero_test(mask.type, mask.itemsize);
  const int64_t cols = dst.cols(), n = dst.channels(), step = mask.strides[1];
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ds = dst.channel_stride(), ss = src.channel_stride();
  const int64_t dp = dst.strides[1], sp = src.strides[1];
  const bool packed = (n <= 1 || (ds == dst.itemsize && ss == src.itemsize));
  const size_t pixel = item * static_cast<size_t>(n);
  for (int64_t y = 0; y < dst.rows(); ++y) {
    char* out = dst.ptr(y);
    const char* in = src.ptr(y);
    const char* m = mask.ptr(y);
    int64_t x = 0;
    while (x < cols) {
      while (x < cols && set(m + x * step) != copy_on_nonzero) ++x;
      const int64_t start = x;
      while (x < cols && set(m + x * step) == copy_on_nonzero) ++x;
      if (x == start) continue;
      if (packed && dp == static_cast<int64_t>(pixel) && sp == static_cast<int64_t>(pixel)) {
        std::memcpy(out + start * dp, in + start * sp, static_cast<size_t>(x - start) * pixel);
      } else if (packed) {
        // Pixels apart (a picture's first channels): one small move each, of
        // a fixed size for the common pixels.
        auto each = [&]<size_t N>() {
          for (int64_t i = start; i < x; ++i) std::memcpy(out + i * dp, in + i * sp, N);
        };
        if (pixel == 3)
          each.template operator()<3>();
        else if (pixel == 4)
          each.template operator()<4>();
        else
          for (int64_t i = start; i < x; ++i) std::memcpy(out + i * dp, in + i * sp, pixel);
      } else {
        for (int64_t i = start; i < x; ++i)
          for (int64_t k = 0; k < n; ++k) std::memcpy(out + i * dp + k * ds, in + i * sp + k * ss, item);
      }
    }
  }
}

}  // namespace

void paste_where(const View& dst, const View& patch, const View& keep) {
  // Passing false selects the pixels whose keep flag is 0.
  copy_where(dst, patch, keep, false);
}

void paste_opaque(const View& dst, const View& src, const View& alpha) {
  copy_where(dst, src, alpha, true);
}

void copy_elements_where(const View& dst, const View& src, const View& mask, bool nonzero) {
  if (dst.empty()) return;
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  if (dst.packed_rows() && src.packed_rows() && mask.packed_rows() && mask.channels() == n) {
    // Whole rows through plain pointers.
    const bool done = visit_size(mask.itemsize, [&]<class M>() {
      if (!aligned_for<M>(mask)) return false;
      const M bits = static_cast<M>(nonzero_test(mask.type, mask.itemsize).keep);
      return visit_size(dst.itemsize, [&]<class B>() {
        if (!aligned_for<B>(dst) || !aligned_for<B>(src)) return false;
        for (int64_t y = 0; y < rows; ++y) {
          B* out = reinterpret_cast<B*>(dst.ptr(y));
          const B* in = reinterpret_cast<const B*>(src.ptr(y));
          const M* m = reinterpret_cast<const M*>(mask.ptr(y));
          for (int64_t i = 0, e = cols * n; i < e; ++i)
            out[i] = ((m[i] & bits) != 0) == nonzero ? in[i] : out[i];
        }
        return true;
      });
    });
    if (done) return;
  }
  const ElementTest set = nonzero_test(mask.type, mask.itemsize);
  auto at = [](const View& v, int64_t y, int64_t x, int64_t k) {
    return v.ndim > 2 ? v.ptr(y, x, k) : v.ptr(y, x);
  };
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x)
      for (int64_t k = 0; k < n; ++k)
        if (set(at(mask, y, x, k)) == nonzero) std::memcpy(at(dst, y, x, k), at(src, y, x, k), item);
}

void set_where_transparent(const View& mask, const View& alpha, uint8_t value) {
  if (mask.empty()) return;
  const ElementTest set = nonzero_test(alpha.type, alpha.itemsize);
  for (int64_t y = 0; y < mask.rows(); ++y)
    for (int64_t x = 0; x < mask.cols(); ++x)
      if (!set(alpha.ptr(y, x))) *mask.ptr(y, x) = static_cast<char>(value);
}

int64_t count_nonzero(const View& mask) {
  int64_t n = 0;
  if (mask.empty()) return n;
  for (int64_t y = 0; y < mask.rows(); ++y)
    for (int64_t x = 0; x < mask.cols(); ++x) n += *mask.ptr(y, x) != 0;
  return n;
}

void fill(const View& mask, uint8_t value) {
  if (mask.empty()) return;
  for (int64_t y = 0; y < mask.rows(); ++y)
    for (int64_t x = 0; x < mask.cols(); ++x) *mask.ptr(y, x) = static_cast<char>(value);
}

namespace {

// Zeroed per-row or per-column flags. The buffer has the length of a side, which an
// empty mask can make longer than memory holds: that is std::bad_alloc (MemoryError) from
// calloc's null, as from NumPy's own allocation, and never depends on how operator new
// fails (AddressSanitizer's ends the process).
struct Flags {
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t[], Free> data;
  size_t size;
  explicit Flags(int64_t n) : data(static_cast<uint8_t*>(std::calloc(n > 0 ? n : 1, 1))),
                              size(static_cast<size_t>(n)) {
    if (!data) throw std::bad_alloc();
  }
};

// First and last set flag, and whether there are two or more.
Extent extent_of(const Flags& any) {
  Extent e;
  long long count = 0;
  for (size_t i = 0; i < any.size; ++i) {
    if (!any.data[i]) continue;
    if (count++ == 0) e.first = static_cast<long long>(i);
    e.last = static_cast<long long>(i);
  }
  e.two_or_more = count >= 2;
  return e;
}

}  // namespace

LabelExtents label_extents(const View& mask) {
  const int64_t rows_n = mask.rows(), cols_n = mask.cols();
  Flags rows(rows_n), cols(cols_n);
  uint8_t* any_col = cols.data.get();
  for (int64_t y = 0; y < rows_n; ++y) {
    const uint8_t* m = reinterpret_cast<const uint8_t*>(mask.ptr(y));
    const int64_t step = mask.strides[1];
    uint8_t any = 0;
    for (int64_t x = 0; x < cols_n; ++x) {
      const uint8_t v = m[x * step];
      any_col[x] |= v;
      any |= v;
    }
    rows.data[static_cast<size_t>(y)] = any;
  }
  return {extent_of(rows), extent_of(cols)};
}

void restore_labels(const View& out, const View& image, const View& mask) {
  copy_where(out, image, mask, true);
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
  if (src.packed_rows() && dst.packed_rows()) {
    const bool done = visit_size(dst.itemsize, [&]<class B>() {
      if (!aligned_for<B>(dst) || !aligned_for<B>(src)) return false;
      const int64_t cols = dst.cols();
      if (from == 1 && (to == 3 || to == 4)) {
        // A grey picture on a colour image: each value repeated, in loops of
        // a fixed channel count the compiler vectorises.
        auto repeat = [&]<int N>() {
          for (int64_t y = 0; y < dst.rows(); ++y) {
            const B* __restrict in = reinterpret_cast<const B*>(src.ptr(y));
            B* __restrict out = reinterpret_cast<B*>(dst.ptr(y));
            for (int64_t x = 0; x < cols; ++x)
              for (int k = 0; k < N; ++k) out[x * N + k] = in[x];
          }
        };
        if (to == 3)
          repeat.template operator()<3>();
        else
          repeat.template operator()<4>();
        return true;
      }
      const B one = load<B>(full.data());
      for (int64_t y = 0; y < dst.rows(); ++y) {
        const B* in = reinterpret_cast<const B*>(src.ptr(y));
        B* out = reinterpret_cast<B*>(dst.ptr(y));
        for (int64_t x = 0; x < dst.cols(); ++x, in += from, out += to) {
          for (int64_t k = 0; k < copied; ++k) out[k] = in[from == 1 ? 0 : k];
          for (int64_t k = copied; k < to; ++k) out[k] = one;
        }
      }
      return true;
    });
    if (done) return;
  }
  for (int64_t y = 0; y < dst.rows(); ++y)
    for (int64_t x = 0; x < dst.cols(); ++x) {
      const char* in = src.ptr(y, x);
      char* out = dst.ptr(y, x);
      for (int64_t k = 0; k < copied; ++k) std::memcpy(out + k * ds, in + (from == 1 ? 0 : k) * ss, item);
      for (int64_t k = copied; k < to; ++k) std::memcpy(out + k * ds, full.data(), item);
    }
}

}  // namespace tarv::kernels
