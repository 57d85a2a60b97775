#include "kernels/paint.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tarv::kernels {

namespace {

// Consecutive selected elements [begin, end) of one image row, in the row's
// element order (pixel by pixel, channel by channel).
struct Run {
  int64_t begin, end;
};
using Runs = std::vector<Run>;

// ---- selection ---------------------------------------------------------------------------

// Mask elements of NumPy's bool type: any non-zero byte is True, which
// equals 1 and differs from 0.
struct BoolByte {};

template <class M>
inline constexpr int64_t kSize = std::is_same_v<M, BoolByte> ? 1 : static_cast<int64_t>(sizeof(M));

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

// Whether all eight one-byte elements of a word are selected.
template <class M, Select S>
inline bool word_selected(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  if constexpr (S == Select::One && !std::is_same_v<M, BoolByte>) return w == ones;
  else return ((w - ones) & ~w & (ones << 7)) == 0;  // no zero byte
}

// Whether the 64 bytes at p are all zero.
inline bool zero_line(const char* p) {
  uint64_t any = 0;
  for (int j = 0; j < 8; ++j) any |= load<uint64_t>(p + 8 * j);
  return any == 0;
}

// Appends the runs of mask elements 0 .. n - 1 of one row, element i at
// at(i), each as image elements (`scale` per mask element).
template <class M, Select S, bool Packed, class At>
void row_runs(At at, int64_t n, int64_t scale, Runs& out) {
  constexpr int64_t size = kSize<M>;
  constexpr int64_t per_word = 8 / size;
  int64_t i = 0;
  while (i < n) {
    if constexpr (Packed) {
      // Background: zero words hold nothing selected; skipped a cache line
      // at a time, then a word at a time.
      while (i + 8 * per_word <= n && zero_line(at(i))) i += 8 * per_word;
      while (i + per_word <= n && load<uint64_t>(at(i)) == 0) i += per_word;
      if (i >= n) break;
    }
    if (!picks<M, S>(at(i))) {
      ++i;
      continue;
    }
    const int64_t start = i++;
    if constexpr (Packed && size == 1)
      while (i + 8 <= n && word_selected<M, S>(load<uint64_t>(at(i)))) i += 8;
    while (i < n && picks<M, S>(at(i))) ++i;
    out.push_back({start * scale, i * scale});
  }
}

// Calls f(y, runs) for every image row y with the runs of the row's
// selected elements.
template <class M, Select S, class F>
void scan_typed(const View& mask, int64_t rows, int64_t cols, int64_t per, int64_t scale, F& f) {
  constexpr int64_t size = kSize<M>;
  const int64_t n = cols * per;
  const int64_t sx = mask.strides[1], sk = per > 1 ? mask.strides[2] : 0;
  const bool uniform = per == 1 || sx == per * sk;
  const int64_t step = per == 1 ? sx : sk;
  Runs runs;
  for (int64_t y = 0; y < rows; ++y) {
    runs.clear();
    const char* base = mask.ptr(y);
    if (uniform && step == size) {
      row_runs<M, S, true>([base](int64_t i) { return base + i * size; }, n, scale, runs);
    } else if (uniform) {
      row_runs<M, S, false>([base, step](int64_t i) { return base + i * step; }, n, scale, runs);
    } else {
      row_runs<M, S, false>([base, sx, sk, per](int64_t i) { return base + (i / per) * sx + (i % per) * sk; },
                            n, scale, runs);
    }
    if (!runs.empty()) f(y, runs);
  }
}

template <Select S, class F>
void scan(const View& image, const View& mask, Layout layout, F&& f) {
  const int64_t rows = image.rows(), cols = image.cols(), c = image.channels();
  const bool per_pixel = layout == Layout::PerPixel;
  const int64_t per = per_pixel ? 1 : c, scale = per_pixel ? c : 1;
  if (rows == 0 || cols == 0 || c == 0) return;
  if (mask.type == DType::Bool) return scan_typed<BoolByte, S>(mask, rows, cols, per, scale, f);
  visit_numeric(mask.type, [&]<class M>() { scan_typed<M, S>(mask, rows, cols, per, scale, f); });
}

int64_t length(const Runs& runs) {
  int64_t n = 0;
  for (const Run& r : runs) n += r.end - r.begin;
  return n;
}

// ---- runs of image elements ------------------------------------------------------------------

// Calls packed(pointer, length) for each run of row y when the image's rows
// are packed, else each(pointer) for every element of the runs.
template <class Packed, class Each>
void visit(const View& image, int64_t y, const Runs& runs, Packed&& packed, Each&& each) {
  char* row = image.ptr(y);
  if (image.packed_rows()) {
    for (const Run& r : runs) packed(row + r.begin * image.itemsize, r.end - r.begin);
    return;
  }
  const int64_t c = image.channels(), sx = image.strides[1], sk = image.channel_stride();
  for (const Run& r : runs) {
    int64_t x = r.begin / c, k = r.begin % c;
    for (int64_t e = r.begin; e < r.end; ++e) {
      each(row + x * sx + k * sk);
      if (++k == c) {
        k = 0;
        ++x;
      }
    }
  }
}

template <class T>
void fill_row(const View& image, int64_t y, const Runs& runs, T v) {
  visit(
      image, y, runs,
      [v](char* p, int64_t n) {
        if constexpr (sizeof(T) == 1) {
          std::memset(p, static_cast<unsigned char>(v), static_cast<size_t>(n));
        } else {
          for (int64_t i = 0; i < n; ++i) store<T>(p + i * static_cast<int64_t>(sizeof(T)), v);
        }
      },
      [v](char* p) { store<T>(p, v); });
}

template <class T>
void fill_typed(const View& image, const View& mask, Layout layout, T v) {
  scan<Select::One>(image, mask, layout, [&](int64_t y, const Runs& runs) { fill_row<T>(image, y, runs, v); });
}

// The runs of a scan kept for a second pass over the same selection, up to
// a bound (beyond it the second pass scans the mask again).
class KeptRuns {
 public:
  void add(int64_t y, const Runs& runs) {
    if (!complete_) return;
    if (runs_.size() + runs.size() > kLimit) {
      complete_ = false;
      rows_.clear();
      runs_.clear();
      return;
    }
    rows_.push_back({y, runs_.size(), runs_.size() + runs.size()});
    runs_.insert(runs_.end(), runs.begin(), runs.end());
  }
  // Calls f(y, runs) for every kept row; false when the runs were not all kept.
  template <class F>
  bool replay(F&& f) const {
    if (!complete_) return false;
    Runs row;
    for (const Row& r : rows_) {
      row.assign(runs_.begin() + static_cast<ptrdiff_t>(r.first), runs_.begin() + static_cast<ptrdiff_t>(r.last));
      f(r.y, row);
    }
    return true;
  }

 private:
  static constexpr size_t kLimit = size_t(1) << 16;
  struct Row {
    int64_t y;
    size_t first, last;
  };
  std::vector<Row> rows_;
  Runs runs_;
  bool complete_ = true;
};

template <class T>
Mean mean_typed(const View& image, const View& mask, Layout layout) {
  int64_t n = 0;
  T value;
  KeptRuns kept;
  if constexpr (std::is_floating_point_v<T>) {
    // NumPy's floating-point sums depend on its release (whole-array pairwise
    // summation in 2.x, buffer-sized blocks in 1.x): NumPy's own mean.
    return Mean::Inexact;
  } else if constexpr (sizeof(T) == 8) {
    return Mean::Inexact;
  } else {
    // NumPy sums integers in double precision; the sum is exact (so the order
    // of the additions does not matter) while no partial sum can exceed 2^53,
    // which holds when the sum of magnitudes does not.
    using Acc = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    constexpr int64_t chunk = int64_t(1) << 20;  // a 64-bit partial sum holds it
    __int128 sum = 0;
    unsigned __int128 magnitude = 0;
    auto magnitude_of = [](T v) -> uint64_t {
      if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(v < 0 ? -int64_t(v) : int64_t(v));
      else return v;
    };
    scan<Select::One>(image, mask, layout, [&](int64_t y, const Runs& runs) {
      kept.add(y, runs);
      n += length(runs);
      visit(
          image, y, runs,
          [&](char* p, int64_t len) {
            for (int64_t i0 = 0; i0 < len; i0 += chunk) {
              const int64_t i1 = std::min(len, i0 + chunk);
              Acc part = 0;
              uint64_t size = 0;
              for (int64_t i = i0; i < i1; ++i) {
                const T v = load<T>(p + i * static_cast<int64_t>(sizeof(T)));
                part += v;
                if constexpr (std::is_signed_v<T>) size += magnitude_of(v);
              }
              sum += part;
              magnitude += std::is_signed_v<T> ? size : static_cast<uint64_t>(part);
            }
          },
          [&](char* p) {
            const T v = load<T>(p);
            sum += v;
            magnitude += magnitude_of(v);
          });
    });
    if (n == 0) return Mean::Empty;
    if (magnitude > (static_cast<unsigned __int128>(1) << 53)) return Mean::Inexact;
    value = static_cast<T>(static_cast<double>(static_cast<int64_t>(sum)) / static_cast<double>(n));
  }
  auto fill = [&](int64_t y, const Runs& runs) { fill_row<T>(image, y, runs, value); };
  if (!kept.replay(fill)) scan<Select::One>(image, mask, layout, fill);
  return Mean::Painted;
}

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

bool may_share_memory(const View& a, const View& b) {
  const char *alo, *ahi, *blo, *bhi;
  span(a, alo, ahi);
  span(b, blo, bhi);
  return alo < bhi && blo < ahi;
}

int64_t count_selected(const View& image, const View& mask, Layout layout, Select select) {
  int64_t n = 0;
  auto add = [&n](int64_t, const Runs& runs) { n += length(runs); };
  if (select == Select::One) scan<Select::One>(image, mask, layout, add);
  else scan<Select::NonZero>(image, mask, layout, add);
  return n;
}

Mean paint_mean(const View& image, const View& mask, Layout layout) {
  return visit_numeric(image.type, [&]<class T>() { return mean_typed<T>(image, mask, layout); });
}

void paint_value(const View& image, const View& mask, Layout layout, int64_t value) {
  visit_numeric(image.type, [&]<class T>() {
    if constexpr (std::is_floating_point_v<T>)
      fill_typed<T>(image, mask, layout, static_cast<T>(static_cast<double>(value)));
    else
      fill_typed<T>(image, mask, layout, static_cast<T>(value));  // in range; uint64 comes as its bit pattern
  });
}

void paint_sequence(const View& image, const View& mask, Layout layout, const View& values) {
  visit_numeric(image.type, [&]<class T>() {
    const char* next = values.data;
    const int64_t step = values.strides[0];
    scan<Select::NonZero>(image, mask, layout, [&](int64_t y, const Runs& runs) {
      visit(
          image, y, runs,
          [&](char* p, int64_t n) {
            if (step == 8) {
              for (int64_t i = 0; i < n; ++i)
                store<T>(p + i * static_cast<int64_t>(sizeof(T)), static_cast<T>(load<int64_t>(next + i * 8)));
            } else {
              for (int64_t i = 0; i < n; ++i)
                store<T>(p + i * static_cast<int64_t>(sizeof(T)), static_cast<T>(load<int64_t>(next + i * step)));
            }
            next += n * step;
          },
          [&](char* p) {
            store<T>(p, static_cast<T>(load<int64_t>(next)));
            next += step;
          });
    });
  });
}

void paint_bytes(const View& target, const View& where, const char* value) {
  const size_t size = static_cast<size_t>(target.itemsize);
  if (size == 1) {
    const uint8_t v = static_cast<uint8_t>(*value);
    scan<Select::NonZero>(target, where, Layout::PerElement,
                          [&](int64_t y, const Runs& runs) { fill_row<uint8_t>(target, y, runs, v); });
    return;
  }
  scan<Select::NonZero>(target, where, Layout::PerElement, [&](int64_t y, const Runs& runs) {
    visit(
        target, y, runs,
        [&](char* p, int64_t n) {
          for (int64_t i = 0; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * size, value, size);
        },
        [&](char* p) { std::memcpy(p, value, size); });
  });
}

}  // namespace tarv::kernels
