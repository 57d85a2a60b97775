/*
 * Scales and shifts pixel values, copies pixels or elements under a mask, measures where labels
 * lie and converts channel counts, all on strided views. The kernels that change values or test
 * typed masks first turn the runtime element type into a template parameter, while plain copies
 * move raw bytes. Where rows are packed, the heavier kernels take a flat loop or memcpy per row;
 * otherwise they step pixel by pixel through the strides, with the same result. No state outlives
 * a call, and sizes come mostly from the destination, so the caller must pass views whose shapes
 * already agree.
 */
#include "kernels/pixels.hpp"

#include <cstring>
#include <limits>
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
    // Filling the 16-bit table costs 65536 evaluations, so it pays only for larger patches: 200 x
    // 200 x 3 = 120000 elements use it, 100 x 100 x 3 = 30000 do not. An empty table is what tells
    // the lambda below to compute directly.
    if (sizeof(S) == 1 || static_cast<size_t>(dst.size()) > values) {
      table.resize(values);
      // Signed sources are indexed by their bit pattern: for int8, i = 200 stands for -56, and the
      // lookup converts -56 back to 200 through the unsigned type. Both sides must use the same
      // mapping.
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
  // Dereferencing typed pointers requires aligned data as well as packed rows; anything else goes
  // through load and store below.
  if (src.packed_rows() && dst.packed_rows() && aligned_for<S>(src) && aligned_for<T>(dst)) {
    // Whole rows through plain pointers.
    for (int64_t y = 0; y < rows; ++y) {
      const S* in = reinterpret_cast<const S*>(src.ptr(y));
      T* out = reinterpret_cast<T*>(dst.ptr(y));
      if (sc == dc) {
        for (int64_t i = 0, n = cols * dc; i < n; ++i) out[i] = value(in[i]);
      } else {
        // The two pointers advance by their own channel counts, so with four source and three
        // destination channels the fourth is stepped over. The source must have at least dc
        // channels, or the inner loop reads into the next pixel.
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
  if (dst.packed_rows() && src.packed_rows()) {
    const size_t bytes = static_cast<size_t>(cols * n) * item;
    // Rows of zero bytes are skipped because memcpy needs valid pointers even for a length of 0.
    // Copying row by row leaves any gap between rows untouched.
    if (bytes)
      for (int64_t y = 0; y < rows; ++y) std::memcpy(dst.ptr(y), src.ptr(y), bytes);
    return;
  }
  const int64_t ds = dst.channel_stride(), ss = src.channel_stride();
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      char* out = dst.ptr(y, x);
      const char* in = src.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) std::memcpy(out + k * ds, in + k * ss, item);
    }
}

namespace {

// Copies the pixels of packed rows wherever the uint8 flags of `mask` equal
// `copy_on` (0 or non-zero), a run of such pixels at a time.
void copy_runs(const View& dst, const View& src, const View& mask, bool copy_on_nonzero) {
  const size_t pixel = static_cast<size_t>(dst.itemsize * dst.channels());
  const int64_t cols = dst.cols(), step = mask.strides[1];
  for (int64_t y = 0; y < dst.rows(); ++y) {
    char* out = dst.ptr(y);
    const char* in = src.ptr(y);
    const char* m = mask.ptr(y);
    int64_t x = 0;
    // Each turn skips pixels that do not match, then measures the run that does. For flags 0 0 5 5
    // 0 with copy_on_nonzero set, the first turn copies two pixels from x = 2; the second reaches
    // the end with start == x, which the test below turns into no copy.
    while (x < cols) {
      while (x < cols && (m[x * step] != 0) != copy_on_nonzero) ++x;
      const int64_t start = x;
      while (x < cols && (m[x * step] != 0) == copy_on_nonzero) ++x;
      if (x > start)
        std::memcpy(out + start * static_cast<int64_t>(pixel), in + start * static_cast<int64_t>(pixel),
                    static_cast<size_t>(x - start) * pixel);
    }
  }
}

// Copies the pixels of src into dst wherever mask is non-zero (or zero).
void copy_where(const View& dst, const View& src, const View& mask, bool copy_on_nonzero) {
  if (dst.packed_rows() && src.packed_rows()) return copy_runs(dst, src, mask, copy_on_nonzero);
  const int64_t n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ds = dst.channel_stride(), ss = src.channel_stride();
  for (int64_t y = 0; y < dst.rows(); ++y)
    for (int64_t x = 0; x < dst.cols(); ++x) {
      if ((*mask.ptr(y, x) != 0) != copy_on_nonzero) continue;
      char* out = dst.ptr(y, x);
      const char* in = src.ptr(y, x);
      for (int64_t k = 0; k < n; ++k) std::memcpy(out + k * ds, in + k * ss, item);
    }
}

}  // namespace

void paste_where(const View& dst, const View& patch, const View& keep) {
  // Passing false selects the pixels whose keep flag is 0.
  copy_where(dst, patch, keep, false);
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

void copy_elements_where(const View& dst, const View& src, const View& mask, bool nonzero) {
  const int64_t rows = dst.rows(), cols = dst.cols(), n = dst.channels();
  const size_t item = static_cast<size_t>(dst.itemsize);
  visit_numeric(mask.type, [&]<class M>() {
    // One flat index i serves all three views here, so the mask must have as many channels as dst
    // and be packed too. A NaN mask value compares unequal to 0 and therefore counts as non-zero.
    if (dst.packed_rows() && src.packed_rows() && mask.packed_rows() && mask.channels() == n &&
        aligned_for<M>(mask)) {
      // Whole rows through plain pointers.
      const bool done = visit_size(dst.itemsize, [&]<class B>() {
        // This check comes before any write, so a false result leaves dst untouched for the
        // general loop. Elements move as unsigned integers of equal size, which keeps their bits
        // exactly, NaN payloads included.
        if (!aligned_for<B>(dst) || !aligned_for<B>(src)) return false;
        for (int64_t y = 0; y < rows; ++y) {
          B* out = reinterpret_cast<B*>(dst.ptr(y));
          const B* in = reinterpret_cast<const B*>(src.ptr(y));
          const M* m = reinterpret_cast<const M*>(mask.ptr(y));
          for (int64_t i = 0, e = cols * n; i < e; ++i)
            if ((m[i] != M(0)) == nonzero) out[i] = in[i];
        }
        return true;
      });
      if (done) return;
    }
    // Two-axis views have no channel stride to apply; for them k is expected to stay 0.
    auto at = [](const View& v, int64_t y, int64_t x, int64_t k) {
      return v.ndim > 2 ? v.ptr(y, x, k) : v.ptr(y, x);
    };
    for (int64_t y = 0; y < rows; ++y)
      for (int64_t x = 0; x < cols; ++x)
        for (int64_t k = 0; k < n; ++k)
          if ((load<M>(at(mask, y, x, k)) != M(0)) == nonzero)
            std::memcpy(at(dst, y, x, k), at(src, y, x, k), item);
  });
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
  // With no flag set the result stays 0, 0, false, the same as for a single flag at index 0, so
  // the caller must learn elsewhere whether the mask holds a label. Flags 0 1 0 1 give first 1,
  // last 3 and two_or_more true.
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

// One pass over the mask serves both axes: each value is ORed into its column's flag and its row's
// flag. OR keeps any non-zero value non-zero, whereas a sum in uint8 could wrap to 0.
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
  copy_where(out, image, mask, true);
}

void match_channels(const View& src, const View& dst) {
  if (src.empty() || dst.empty()) return;
  const int64_t from = src.channels(), to = dst.channels();
  // The number of leading output channels taken from src; the rest get the full value. Going from
  // 4 to 3 channels copies 3, from 3 to 4 copies 3 and fills one, and from 1 to 4 repeats channel
  // 0 in all four, so nothing is filled.
  const int64_t copied = from >= to ? to : from == 1 ? to : from;
  const size_t item = static_cast<size_t>(dst.itemsize);
  const int64_t ss = src.channel_stride(), ds = dst.channel_stride();
  // Held as bytes so that both loops below can write it without knowing the type. It stays zero
  // for a type that none of the branches handles.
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
      // Reads the fill value as a bit pattern, so a float32 1.0 is written unchanged through
      // uint32_t.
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
  // Reached with nothing written yet, for strided or misaligned views and for element sizes
  // visit_size rejects.
  for (int64_t y = 0; y < dst.rows(); ++y)
    for (int64_t x = 0; x < dst.cols(); ++x) {
      const char* in = src.ptr(y, x);
      char* out = dst.ptr(y, x);
      for (int64_t k = 0; k < copied; ++k) std::memcpy(out + k * ds, in + (from == 1 ? 0 : k) * ss, item);
      for (int64_t k = copied; k < to; ++k) std::memcpy(out + k * ds, full.data(), item);
    }
}

}  // namespace tarv::kernels
