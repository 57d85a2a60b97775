#include "kernels/paint.hpp"

#include <type_traits>
#include <vector>

namespace tarv::kernels {

namespace {

// Mask elements of NumPy's bool type: any non-zero byte is True, which
// equals 1 and differs from 0.
struct BoolByte {};

template <class M, Select S>
inline bool picks(const char* p) {
  if constexpr (std::is_same_v<M, BoolByte>) {
    return load<uint8_t>(p) != 0;
  } else if constexpr (S == Select::One) {
    return load<M>(p) == M(1);
  } else {
    return load<M>(p) != M(0);  // NaN is selected
  }
}

// One mask row as selection bytes: `per` values for each of `cols` pixels.
using RowSelector = void (*)(const View& mask, int64_t y, int64_t cols, int64_t per, uint8_t* out);

template <class M, Select S>
void select_row(const View& mask, int64_t y, int64_t cols, int64_t per, uint8_t* out) {
  const char* row = mask.ptr(y);
  const int64_t sx = mask.strides[1];
  if (per == 1) {
    for (int64_t x = 0; x < cols; ++x) out[x] = picks<M, S>(row + x * sx);
    return;
  }
  const int64_t sk = mask.strides[2];
  for (int64_t x = 0; x < cols; ++x)
    for (int64_t k = 0; k < per; ++k) out[x * per + k] = picks<M, S>(row + x * sx + k * sk);
}

template <Select S>
RowSelector selector(DType t) {
  if (t == DType::Bool) return &select_row<BoolByte, S>;
  return visit_numeric(t, []<class M>() -> RowSelector { return &select_row<M, S>; });
}

// Walks the image row by row and calls f(element pointer) for every selected
// element, in row-major order and channel by channel within a pixel.
template <Select S, class F>
void for_each_selected(const View& image, const View& mask, Layout layout, F&& f) {
  const int64_t rows = image.rows(), cols = image.cols(), channels = image.channels();
  const bool per_pixel = layout == Layout::PerPixel;
  const int64_t per = per_pixel ? 1 : channels;
  if (rows == 0 || cols == 0 || per == 0) return;
  const RowSelector select = selector<S>(mask.type);
  std::vector<uint8_t> sel(static_cast<size_t>(cols * per));
  const int64_t sx = image.strides[1], sk = image.channel_stride();
  for (int64_t y = 0; y < rows; ++y) {
    select(mask, y, cols, per, sel.data());
    char* row = image.ptr(y);
    if (per_pixel) {
      for (int64_t x = 0; x < cols; ++x) {
        if (!sel[x]) continue;
        char* px = row + x * sx;
        for (int64_t k = 0; k < channels; ++k) f(px + k * sk);
      }
    } else {
      for (int64_t x = 0; x < cols; ++x) {
        const uint8_t* s = sel.data() + x * per;
        char* px = row + x * sx;
        for (int64_t k = 0; k < per; ++k)
          if (s[k]) f(px + k * sk);
      }
    }
  }
}

// NumPy's pairwise summation of a contiguous run (its reductions of float32
// and float64 add this way, eight accumulators over blocks of 128).
template <class T>
T pairwise_sum(const T* a, int64_t n) {
  if (n < 8) {
    T res = T(-0.0);
    for (int64_t i = 0; i < n; ++i) res += a[i];
    return res;
  }
  if (n <= 128) {
    T r[8];
    for (int j = 0; j < 8; ++j) r[j] = a[j];
    int64_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (int j = 0; j < 8; ++j) r[j] += a[i + j];
    T res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += a[i];
    return res;
  }
  int64_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2) + pairwise_sum(a + n2, n - n2);
}

template <class T>
Mean mean_typed(const View& image, const View& mask, Layout layout) {
  int64_t count = 0;
  T value;
  if constexpr (std::is_floating_point_v<T>) {
    std::vector<T> picked;
    for_each_selected<Select::One>(image, mask, layout, [&](char* p) { picked.push_back(load<T>(p)); });
    count = static_cast<int64_t>(picked.size());
    if (count == 0) return Mean::Empty;
    // The reduction starts from 0 and adds the pairwise sum; the quotient by
    // the count is taken in double precision and cast back.
    const T sum = T(0) + pairwise_sum(picked.data(), count);
    value = static_cast<T>(static_cast<double>(sum) / static_cast<double>(count));
  } else if constexpr (sizeof(T) == 8) {
    return Mean::Inexact;
  } else {
    // NumPy sums integers in double precision; the sum is exact (so the order
    // of the additions does not matter) while no partial sum can exceed 2^53,
    // which holds when the sum of magnitudes does not.
    __int128 sum = 0;
    unsigned __int128 magnitude = 0;
    for_each_selected<Select::One>(image, mask, layout, [&](char* p) {
      const T v = load<T>(p);
      sum += v;
      if constexpr (std::is_signed_v<T>) magnitude += static_cast<uint64_t>(v < 0 ? -int64_t(v) : int64_t(v));
      else magnitude += v;
      ++count;
    });
    if (count == 0) return Mean::Empty;
    if (magnitude > (static_cast<unsigned __int128>(1) << 53)) return Mean::Inexact;
    value = static_cast<T>(static_cast<double>(static_cast<int64_t>(sum)) / static_cast<double>(count));
  }
  for_each_selected<Select::One>(image, mask, layout, [&](char* p) { store<T>(p, value); });
  return Mean::Painted;
}

}  // namespace

Layout region_layout(const View& image, const View& mask) {
  if (image.ndim == 3 && mask.ndim == 2 && mask.shape[0] == image.shape[0] && mask.shape[1] == image.shape[1])
    return Layout::PerPixel;
  if ((image.ndim == 2 || image.ndim == 3) && mask.ndim == image.ndim) {
    for (int i = 0; i < image.ndim; ++i)
      if (mask.shape[i] != image.shape[i]) return Layout::None;
    return Layout::PerElement;
  }
  return Layout::None;
}

bool readable_mask(DType t) { return t == DType::Bool || is_numeric(t); }
bool paintable_image(DType t) { return is_numeric(t); }

namespace {
// [first, last) byte span of a view's elements (empty for an empty view).
void span(const View& v, const char*& lo, const char*& hi) {
  lo = hi = v.data;
  if (v.empty()) return;
  for (int i = 0; i < v.ndim; ++i) {
    const int64_t reach = (v.shape[i] - 1) * v.strides[i];
    if (reach < 0) lo += reach;
    else hi += reach;
  }
  hi += v.itemsize;
}
}  // namespace

bool may_share_memory(const View& a, const View& b) {
  const char *alo, *ahi, *blo, *bhi;
  span(a, alo, ahi);
  span(b, blo, bhi);
  return alo < bhi && blo < ahi;
}

int64_t count_selected(const View& image, const View& mask, Layout layout, Select select) {
  int64_t n = 0;
  auto count = [&](char*) { ++n; };
  if (select == Select::One) for_each_selected<Select::One>(image, mask, layout, count);
  else for_each_selected<Select::NonZero>(image, mask, layout, count);
  return n;
}

Mean paint_mean(const View& image, const View& mask, Layout layout) {
  return visit_numeric(image.type, [&]<class T>() { return mean_typed<T>(image, mask, layout); });
}

void paint_value(const View& image, const View& mask, Layout layout, int64_t value) {
  visit_numeric(image.type, [&]<class T>() {
    T v;
    if constexpr (std::is_floating_point_v<T>) v = static_cast<T>(static_cast<double>(value));
    else v = static_cast<T>(value);  // the range was checked; uint64 comes as its bit pattern
    for_each_selected<Select::One>(image, mask, layout, [&](char* p) { store<T>(p, v); });
  });
}

void paint_sequence(const View& image, const View& mask, Layout layout, const View& values) {
  visit_numeric(image.type, [&]<class T>() {
    const char* next = values.data;
    const int64_t step = values.strides[0];
    int64_t left = values.shape[0];
    for_each_selected<Select::NonZero>(image, mask, layout, [&](char* p) {
      if (left-- <= 0) return;  // never reached: the caller sized `values` by the count
      store<T>(p, static_cast<T>(load<int64_t>(next)));
      next += step;
    });
  });
}

}  // namespace tarv::kernels
