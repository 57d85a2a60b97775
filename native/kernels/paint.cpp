#include "kernels/paint.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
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

// What a scan calls for every row with selected elements: f(y, runs). A plain
// function and its context, so that the mask scans are compiled once for
// each kind of mask, not once more for every image type and fill.
class RowSink {
 public:
  template <class F>
  static RowSink of(F& f) {
    return RowSink(&f, [](void* ctx, int64_t y, const Runs& runs) { (*static_cast<F*>(ctx))(y, runs); });
  }
  void operator()(int64_t y, const Runs& runs) const { call_(ctx_, y, runs); }

 private:
  using Call = void (*)(void*, int64_t, const Runs&);
  RowSink(void* ctx, Call call) : ctx_(ctx), call_(call) {}
  void* ctx_;
  Call call_;
};

[[noreturn]] void unsupported() { throw std::invalid_argument("unsupported element type"); }

// ---- selection ---------------------------------------------------------------------------

// Mask elements of NumPy's bool type: any non-zero byte is True, which
// equals 1 and differs from 0.
struct BoolByte {};

template <class M>
inline constexpr int64_t kSize = std::is_same_v<M, BoolByte> ? 1 : static_cast<int64_t>(sizeof(M));

// Integer masks are read as the unsigned type of their width: equality with
// 1 and with 0 depends on the bits alone.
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

// Appends the runs of the packed mask elements 0 .. n - 1 of one row, from
// base on, each as image elements (`scale` per mask element).
template <class M, Select S>
void row_runs(const char* base, int64_t n, int64_t scale, Runs& out) {
  constexpr int64_t size = kSize<M>;
  constexpr int64_t per_word = 8 / size;
  auto at = [base](int64_t i) { return base + i * size; };
  int64_t i = 0;
  while (i < n) {
    // Background: zero words hold nothing selected; skipped a cache line
    // at a time, then a word at a time.
    while (i + 8 * per_word <= n && zero_line(at(i))) i += 8 * per_word;
    while (i + per_word <= n && load<uint64_t>(at(i)) == 0) i += per_word;
    if (i >= n) break;
    if (!picks<M, S>(at(i))) {
      ++i;
      continue;
    }
    const int64_t start = i++;
    if constexpr (size == 1)
      while (i + 8 <= n && word_selected<M, S>(load<uint64_t>(at(i)))) i += 8;
    while (i < n && picks<M, S>(at(i))) ++i;
    out.push_back({start * scale, i * scale});
  }
}

// Calls f(y, runs) for every row y with the runs of its selected elements,
// the mask's rows being packed arrays of n elements.
template <class M, Select S>
void scan_packed(const View& mask, int64_t rows, int64_t n, int64_t scale, RowSink f) {
  Runs runs;
  for (int64_t y = 0; y < rows; ++y) {
    runs.clear();
    row_runs<M, S>(mask.ptr(y), n, scale, runs);
    if (!runs.empty()) f(y, runs);
  }
}

template <Select S>
void scan_packed_as(DType t, const View& mask, int64_t rows, int64_t n, int64_t scale, RowSink f) {
  switch (t) {
    case DType::Bool: return scan_packed<BoolByte, S>(mask, rows, n, scale, f);
    case DType::Int8:
    case DType::UInt8: return scan_packed<uint8_t, S>(mask, rows, n, scale, f);
    case DType::Int16:
    case DType::UInt16: return scan_packed<uint16_t, S>(mask, rows, n, scale, f);
    case DType::Int32:
    case DType::UInt32: return scan_packed<uint32_t, S>(mask, rows, n, scale, f);
    case DType::Int64:
    case DType::UInt64: return scan_packed<uint64_t, S>(mask, rows, n, scale, f);
    case DType::Float32: return scan_packed<float, S>(mask, rows, n, scale, f);
    case DType::Float64: return scan_packed<double, S>(mask, rows, n, scale, f);
    default: unsupported();
  }
}

// The selection test of any mask element type, on the element's bits.
ElementTest pick_for(const View& mask, Select s) {
  if (!readable_mask(mask.type)) unsupported();
  return s == Select::One ? one_test(mask.type, mask.itemsize) : nonzero_test(mask.type, mask.itemsize);
}

// Any mask layout: element (x, k) of row y at ptr(y) + x * sx + k * sk.
void scan_strided(const View& mask, int64_t rows, int64_t cols, int64_t per, int64_t scale, const ElementTest& pick,
                  RowSink f) {
  const int64_t sx = mask.strides[1], sk = per > 1 ? mask.strides[2] : 0;
  Runs runs;
  for (int64_t y = 0; y < rows; ++y) {
    runs.clear();
    const char* base = mask.ptr(y);
    int64_t i = 0, start = -1;
    for (int64_t x = 0; x < cols; ++x) {
      for (int64_t k = 0; k < per; ++k, ++i) {
        if (pick(base + x * sx + k * sk)) {
          if (start < 0) start = i;
        } else if (start >= 0) {
          runs.push_back({start * scale, i * scale});
          start = -1;
        }
      }
    }
    if (start >= 0) runs.push_back({start * scale, i * scale});
    if (!runs.empty()) f(y, runs);
  }
}

// Calls f(y, runs) for every image row y with the runs of the row's
// selected elements.
void scan(const View& image, const View& mask, Layout layout, Select select, RowSink f) {
  const int64_t rows = image.rows(), cols = image.cols(), c = image.channels();
  const bool per_pixel = layout == Layout::PerPixel;
  const int64_t per = per_pixel ? 1 : c, scale = per_pixel ? c : 1;
  if (rows == 0 || cols == 0 || c == 0) return;
  const ElementTest pick = pick_for(mask, select);
  const int64_t sx = mask.strides[1], sk = per > 1 ? mask.strides[2] : 0;
  const bool packed = per == 1 ? (cols == 1 || sx == pick.size) : ((cols == 1 || sx == per * sk) && sk == pick.size);
  if (!packed) return scan_strided(mask, rows, cols, per, scale, pick, f);
  if (select == Select::One) scan_packed_as<Select::One>(mask.type, mask, rows, cols * per, scale, f);
  else scan_packed_as<Select::NonZero>(mask.type, mask, rows, cols * per, scale, f);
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
  bool replay(RowSink f) const {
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

// ---- fills -----------------------------------------------------------------------------------

// Stores the element bits v (an unsigned type of the element's width) into
// every element of the runs of row y.
template <class U>
void fill_row(const View& image, int64_t y, const Runs& runs, U v) {
  visit(
      image, y, runs,
      [v](char* p, int64_t n) {
        if constexpr (sizeof(U) == 1) {
          std::memset(p, static_cast<unsigned char>(v), static_cast<size_t>(n));
        } else {
          for (int64_t i = 0; i < n; ++i) store<U>(p + i * static_cast<int64_t>(sizeof(U)), v);
        }
      },
      [v](char* p) { store<U>(p, v); });
}

template <class U>
void fill_selected(const View& image, const View& mask, Layout layout, Select select, U v, const KeptRuns* kept) {
  auto fill = [&](int64_t y, const Runs& runs) { fill_row<U>(image, y, runs, v); };
  if (!kept || !kept->replay(RowSink::of(fill))) scan(image, mask, layout, select, RowSink::of(fill));
}

// Every selected element takes `value`, one element's bytes; from the kept
// runs of an earlier scan of the same selection when there are any.
void fill_bytes(const View& image, const View& mask, Layout layout, Select select, const char* value,
                const KeptRuns* kept = nullptr) {
  switch (image.itemsize) {
    case 1: return fill_selected(image, mask, layout, select, load<uint8_t>(value), kept);
    case 2: return fill_selected(image, mask, layout, select, load<uint16_t>(value), kept);
    case 4: return fill_selected(image, mask, layout, select, load<uint32_t>(value), kept);
    case 8: return fill_selected(image, mask, layout, select, load<uint64_t>(value), kept);
    default: {
      const size_t size = static_cast<size_t>(image.itemsize);
      auto fill = [&](int64_t y, const Runs& runs) {
        visit(
            image, y, runs,
            [&](char* p, int64_t n) {
              for (int64_t i = 0; i < n; ++i) std::memcpy(p + static_cast<size_t>(i) * size, value, size);
            },
            [&](char* p) { std::memcpy(p, value, size); });
      };
      if (!kept || !kept->replay(RowSink::of(fill))) scan(image, mask, layout, select, RowSink::of(fill));
    }
  }
}

// ---- mean ------------------------------------------------------------------------------------

// Sums the selected elements of an 8-, 16- or 32-bit integer image: their
// count n, their sum and the sum of their magnitudes; the runs go to `kept`.
template <class T>
void sum_selected(const View& image, const View& mask, Layout layout, KeptRuns& kept, int64_t& n, __int128& sum,
                  unsigned __int128& magnitude) {
  using Acc = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
  constexpr int64_t chunk = int64_t(1) << 20;  // a 64-bit partial sum holds it
  auto magnitude_of = [](T v) -> uint64_t {
    if constexpr (std::is_signed_v<T>) return static_cast<uint64_t>(v < 0 ? -int64_t(v) : int64_t(v));
    else return v;
  };
  auto add = [&](int64_t y, const Runs& runs) {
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
  };
  scan(image, mask, layout, Select::One, RowSink::of(add));
}

// The mean of an integer image's selected elements as NumPy gives it, cast
// to T, into `value` (one element's bytes).
template <class T>
Mean mean_of(const View& image, const View& mask, Layout layout, KeptRuns& kept, char* value) {
  // NumPy sums integers in double precision; the sum is exact (so the order
  // of the additions does not matter) while no partial sum can exceed 2^53,
  // which holds when the sum of magnitudes does not.
  int64_t n = 0;
  __int128 sum = 0;
  unsigned __int128 magnitude = 0;
  sum_selected<T>(image, mask, layout, kept, n, sum, magnitude);
  if (n == 0) return Mean::Empty;
  if (magnitude > (static_cast<unsigned __int128>(1) << 53)) return Mean::Inexact;
  const T v = static_cast<T>(static_cast<double>(static_cast<int64_t>(sum)) / static_cast<double>(n));
  std::memcpy(value, &v, sizeof(T));
  return Mean::Painted;
}

// ---- sequences -------------------------------------------------------------------------------

// The k-th selected element takes values[k], cast from int64 to T (integer
// images as the unsigned type of their width: the same bits).
template <class T>
void sequence_typed(const View& image, const View& mask, Layout layout, const View& values) {
  const char* next = values.data;
  const int64_t step = values.strides[0];
  auto put = [&](int64_t y, const Runs& runs) {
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
  };
  scan(image, mask, layout, Select::NonZero, RowSink::of(put));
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
  scan(image, mask, layout, select, RowSink::of(add));
  return n;
}

Mean paint_mean(const View& image, const View& mask, Layout layout) {
  // Floating-point images: NumPy's sums depend on its release (whole-array
  // pairwise summation in 2.x, buffer-sized blocks in 1.x), so NumPy's own
  // mean; 64-bit integers too.
  KeptRuns kept;
  char value[8];
  Mean m;
  switch (image.type) {
    case DType::Int8: m = mean_of<int8_t>(image, mask, layout, kept, value); break;
    case DType::UInt8: m = mean_of<uint8_t>(image, mask, layout, kept, value); break;
    case DType::Int16: m = mean_of<int16_t>(image, mask, layout, kept, value); break;
    case DType::UInt16: m = mean_of<uint16_t>(image, mask, layout, kept, value); break;
    case DType::Int32: m = mean_of<int32_t>(image, mask, layout, kept, value); break;
    case DType::UInt32: m = mean_of<uint32_t>(image, mask, layout, kept, value); break;
    case DType::Int64:
    case DType::UInt64:
    case DType::Float32:
    case DType::Float64: return Mean::Inexact;
    default: unsupported();
  }
  if (m == Mean::Painted) fill_bytes(image, mask, layout, Select::One, value, &kept);
  return m;
}

void paint_value(const View& image, const View& mask, Layout layout, int64_t value) {
  char bytes[8];
  visit_numeric(image.type, [&]<class T>() {
    T v;
    if constexpr (std::is_floating_point_v<T>) v = static_cast<T>(static_cast<double>(value));
    else v = static_cast<T>(value);  // in range; uint64 comes as its bit pattern
    std::memcpy(bytes, &v, sizeof(T));
  });
  fill_bytes(image, mask, layout, Select::One, bytes);
}

void paint_sequence(const View& image, const View& mask, Layout layout, const View& values) {
  switch (image.type) {
    case DType::Int8:
    case DType::UInt8: return sequence_typed<uint8_t>(image, mask, layout, values);
    case DType::Int16:
    case DType::UInt16: return sequence_typed<uint16_t>(image, mask, layout, values);
    case DType::Int32:
    case DType::UInt32: return sequence_typed<uint32_t>(image, mask, layout, values);
    case DType::Int64:
    case DType::UInt64: return sequence_typed<uint64_t>(image, mask, layout, values);
    case DType::Float32: return sequence_typed<float>(image, mask, layout, values);
    case DType::Float64: return sequence_typed<double>(image, mask, layout, values);
    default: unsupported();
  }
}

void paint_bytes(const View& target, const View& where, const char* value) {
  fill_bytes(target, where, Layout::PerElement, Select::NonZero, value);
}

}  // namespace tarv::kernels
