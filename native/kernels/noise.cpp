#include "kernels/noise.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarv::kernels {

namespace {

// ---- walking views of one shape in C order -----------------------------------

// K views of one shape with their axes merged wherever every view steps
// evenly across them, so that packed arrays become a single line.
template <size_t K>
struct Walk {
  int nd = 0;
  int64_t shape[kMaxDims] = {};
  int64_t strides[K][kMaxDims] = {};
};

template <size_t K>
Walk<K> merged(const View* const (&v)[K]) {
  Walk<K> w;
  const View& a = *v[0];
  if (a.ndim == 0) {  // one element
    w.nd = 1;
    w.shape[0] = 1;
    return w;
  }
  for (int d = 0; d < a.ndim; ++d) {
    if (w.nd > 0) {
      bool even = true;
      for (size_t k = 0; k < K; ++k)
        even = even && w.strides[k][w.nd - 1] == v[k]->strides[d] * a.shape[d];
      if (even) {
        w.shape[w.nd - 1] *= a.shape[d];
        for (size_t k = 0; k < K; ++k) w.strides[k][w.nd - 1] = v[k]->strides[d];
        continue;
      }
    }
    w.shape[w.nd] = a.shape[d];
    for (size_t k = 0; k < K; ++k) w.strides[k][w.nd] = v[k]->strides[d];
    ++w.nd;
  }
  return w;
}

// Calls line(p, s, n) for every innermost line: p[k] the first element of
// view k in it, s[k] its stride, n the line's length. Lines come in C order.
template <size_t K, class Line>
void for_lines(const View* const (&v)[K], Line&& line) {
  if (v[0]->empty()) return;
  const Walk<K> w = merged(v);
  const int inner = w.nd - 1;
  int64_t idx[kMaxDims] = {};
  char* p[K];
  int64_t s[K];
  for (size_t k = 0; k < K; ++k) s[k] = w.strides[k][inner];
  for (;;) {
    for (size_t k = 0; k < K; ++k) {
      p[k] = v[k]->data;
      for (int d = 0; d < inner; ++d) p[k] += idx[d] * w.strides[k][d];
    }
    line(p, s, w.shape[inner]);
    int d = inner - 1;
    while (d >= 0 && ++idx[d] == w.shape[d]) idx[d--] = 0;
    if (d < 0) return;
  }
}

// Runs elem(a, b, c) over one line of three views; with the strides known at
// compile time where all three are packed, so the loop can be vectorised.
template <class A, class B, class C, class Elem>
inline void line3(char* const* p, const int64_t* s, int64_t n, Elem&& elem) {
  if (s[0] == sizeof(A) && s[1] == sizeof(B) && s[2] == sizeof(C)) {
    for (int64_t i = 0; i < n; ++i)
      elem(p[0] + i * int64_t(sizeof(A)), p[1] + i * int64_t(sizeof(B)), p[2] + i * int64_t(sizeof(C)));
  } else {
    for (int64_t i = 0; i < n; ++i) elem(p[0] + i * s[0], p[1] + i * s[1], p[2] + i * s[2]);
  }
}
template <class A, class B, class Elem>
inline void line2(char* const* p, const int64_t* s, int64_t n, Elem&& elem) {
  if (s[0] == sizeof(A) && s[1] == sizeof(B)) {
    for (int64_t i = 0; i < n; ++i) elem(p[0] + i * int64_t(sizeof(A)), p[1] + i * int64_t(sizeof(B)));
  } else {
    for (int64_t i = 0; i < n; ++i) elem(p[0] + i * s[0], p[1] + i * s[1]);
  }
}

// ---- element types -------------------------------------------------------------

// Calls f.template operator()<T>() for a source element type (bool included).
template <class F>
decltype(auto) visit_source(DType t, F&& f) {
  if (t == DType::Bool) return f.template operator()<bool>();
  return visit_numeric(t, std::forward<F>(f));
}

// A source element as NumPy converts it (a bool byte is true when non-zero).
template <class T>
inline T read(const char* p) {
  if constexpr (std::is_same_v<T, bool>)
    return load<uint8_t>(p) != 0;
  else
    return load<T>(p);
}

// Whether a source type has few enough values for a table of all results.
template <class T>
inline constexpr bool tabled = sizeof(T) == 1;
template <class T>
inline size_t table_index(T v) {
  if constexpr (std::is_same_v<T, bool>)
    return v ? 1 : 0;
  else
    return static_cast<std::make_unsigned_t<T>>(v);
}
template <class T>
inline T table_value(size_t i) {
  if constexpr (std::is_same_v<T, bool>)
    return i != 0;
  else
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(i));
}
template <class T>
inline constexpr size_t table_size = std::is_same_v<T, bool> ? 2 : 256;

// max(x, lo) then min(x, hi) as NumPy's clip takes them (a NaN x becomes lo
// here; the callers record NaN on their own), without branches: noise makes
// every comparison a coin toss.
inline double clamp(double x, double lo, double hi) {
#if defined(__SSE2__)
  __m128d v = _mm_max_sd(_mm_set_sd(x), _mm_set_sd(lo));
  return _mm_cvtsd_f64(_mm_min_sd(v, _mm_set_sd(hi)));
#else
  x = x > lo ? x : lo;
  return x < hi ? x : hi;
#endif
}
inline float clamp(float x, float lo, float hi) {
#if defined(__SSE2__)
  __m128 v = _mm_max_ss(_mm_set_ss(x), _mm_set_ss(lo));
  return _mm_cvtss_f32(_mm_min_ss(v, _mm_set_ss(hi)));
#else
  x = x > lo ? x : lo;
  return x < hi ? x : hi;
#endif
}

// np.clip(x, 0, 255) followed by the cast to uint8; `nan` records a NaN
// (which the cast would meet).
inline uint8_t clip_u8(double x, bool& nan) {
  nan |= x != x;
  return static_cast<uint8_t>(static_cast<int>(clamp(x, 0.0, 255.0)));
}

#if defined(__SSE2__)
// Packed lines of an 8-bit source with float64 noise and an 8-bit result,
// four elements a step (two per register): dst = uint8(clip(lane(x, g), 0,
// 255)), lane taking the source bytes of two elements and their noise.
// Returns how many elements it did; `unordered` collects NaN lanes.
template <class Lane>
int64_t packed_u8(const char* a, const char* g, char* o, int64_t n, __m128d& unordered, Lane lane) {
  const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(255.0);
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const auto* x = reinterpret_cast<const uint8_t*>(a + i);
    __m128d y0 = lane(x[0], x[1], _mm_loadu_pd(reinterpret_cast<const double*>(g + 8 * i)));
    __m128d y1 = lane(x[2], x[3], _mm_loadu_pd(reinterpret_cast<const double*>(g + 8 * i + 16)));
    unordered = _mm_or_pd(unordered, _mm_or_pd(_mm_cmpunord_pd(y0, y0), _mm_cmpunord_pd(y1, y1)));
    // max(y, 0) then min(y, 255), as clamp() does one lane at a time.
    y0 = _mm_min_pd(_mm_max_pd(y0, zero), top);
    y1 = _mm_min_pd(_mm_max_pd(y1, zero), top);
    const __m128i both = _mm_unpacklo_epi64(_mm_cvttpd_epi32(y0), _mm_cvttpd_epi32(y1));
    const __m128i words = _mm_packs_epi32(both, both);
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(o + i, &bytes, 4);
  }
  return i;
}
inline bool any_unordered(__m128d u) { return _mm_movemask_pd(u) != 0; }
#endif

// Runs the packed SSE2 loop over the start of a line where it applies (an
// 8-bit source, packed float64 noise and result), then elem over the rest.
template <class T, class Lane, class Elem>
inline void noise_line(char* const* p, const int64_t* s, int64_t n, bool& nan, Lane&& lane, Elem&& elem) {
  int64_t done = 0;
#if defined(__SSE2__)
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (s[0] == 1 && s[1] == 8 && s[2] == 1) {
      __m128d unordered = _mm_setzero_pd();
      done = packed_u8(p[0], p[1], p[2], n, unordered, lane);
      nan |= any_unordered(unordered);
    }
  }
#else
  (void)lane;
#endif
  char* const rest[3] = {p[0] + done * s[0], p[1] + done * s[1], p[2] + done * s[2]};
  line3<T, double, uint8_t>(rest, s, n - done, elem);
}

// ---- the kernels -------------------------------------------------------------------

template <class T>
bool additive_typed(const View& src, const View& gauss, const View& dst) {
  // image / 255.: float32 stays float32, everything else becomes float64.
  using Q = std::conditional_t<std::is_same_v<T, float>, float, double>;
  auto scaled = [](T v) { return static_cast<double>(static_cast<Q>(v) / static_cast<Q>(255)); };
  double table[256];
  if constexpr (tabled<T>)
    for (size_t i = 0; i < table_size<T>; ++i) table[i] = scaled(table_value<T>(i));
  bool nan = false;
  const View* v[3] = {&src, &gauss, &dst};
  auto elem = [&](const char* a, const char* g, char* o) {
    const T x = read<T>(a);
    double y;
    if constexpr (tabled<T>)
      y = table[table_index(x)];
    else
      y = scaled(x);
    y = y + load<double>(g);
    store<uint8_t>(o, clip_u8(y * 255.0, nan));
  };
#if defined(__SSE2__)
  auto lane = [&](uint8_t x0, uint8_t x1, __m128d g) {
    return _mm_mul_pd(_mm_add_pd(_mm_set_pd(table[x1], table[x0]), g), _mm_set1_pd(255.0));
  };
#else
  int lane = 0;
#endif
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) { noise_line<T>(p, s, n, nan, lane, elem); });
  return !nan;
}

template <class T>
bool speckle_typed(const View& src, const View& gauss, const View& dst) {
  bool nan = false;
  const View* v[3] = {&src, &gauss, &dst};
  auto elem = [&](const char* a, const char* g, char* o) {
    const double x = static_cast<double>(read<T>(a));
    const double product = x * load<double>(g);
    store<uint8_t>(o, clip_u8(x + product, nan));
  };
#if defined(__SSE2__)
  double value[256];  // the 8-bit values as float64, read rather than converted
  for (int i = 0; i < 256; ++i) value[i] = i;
  auto lane = [&](uint8_t x0, uint8_t x1, __m128d g) {
    const __m128d x = _mm_set_pd(value[x1], value[x0]);
    return _mm_add_pd(x, _mm_mul_pd(x, g));
  };
#else
  int lane = 0;
#endif
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) { noise_line<T>(p, s, n, nan, lane, elem); });
  return !nan;
}

template <class T>
bool shift_typed(const View& src, double delta, const View& dst) {
  auto shifted = [delta](T v, bool& nan) { return clip_u8(static_cast<double>(v) + delta, nan); };
  bool nan = false;
  uint8_t table[256];
  if constexpr (tabled<T>)
    for (size_t i = 0; i < table_size<T>; ++i) table[i] = shifted(table_value<T>(i), nan);
  // A table entry no pixel uses must not count: only the pixels' own NaN do.
  nan = false;
  const View* v[2] = {&src, &dst};
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) {
    line2<T, uint8_t>(p, s, n, [&](const char* a, char* o) {
      const T x = read<T>(a);
      if constexpr (tabled<T>) {
        store<uint8_t>(o, table[table_index(x)]);
        nan |= delta != delta;
      } else {
        store<uint8_t>(o, shifted(x, nan));
      }
    });
  });
  return !nan;
}

template <class T>
void scale_typed(const View& src, double vals, const View& lam) {
  const View* v[2] = {&src, &lam};
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) {
    line2<T, double>(p, s, n, [&](const char* a, char* o) {
      store<double>(o, static_cast<double>(read<T>(a)) * vals);
    });
  });
}

template <class K, bool Reciprocal>
bool poisson_typed(const View& draws, double vals, const View& dst) {
  // Dividing by a power of two is exact, and so is multiplying by its
  // reciprocal: the same quotient without a division per element.
  const double by = Reciprocal ? 1.0 / vals : vals;
  bool nan = false;
  const View* v[2] = {&draws, &dst};
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) {
    line2<K, uint8_t>(p, s, n, [&](const char* a, char* o) {
      const double k = static_cast<double>(load<K>(a));
      store<uint8_t>(o, clip_u8(Reciprocal ? k * by : k / by, nan));
    });
  });
  return !nan;
}

// Whether x is a power of two whose reciprocal is a normal number too.
inline bool power_of_two(double x) {
  int e = 0;
  return std::isfinite(x) && std::frexp(x, &e) == 0.5 && e > -1020 && e < 1020;
}

template <class T>
int64_t distinct_typed(const View& src) {
  constexpr int64_t values = std::is_same_v<T, bool> ? 2 : int64_t(1) << (8 * sizeof(T));
  std::vector<uint8_t> seen(static_cast<size_t>(values), 0);
  auto count = [&] {
    int64_t c = 0;
    for (uint8_t b : seen) c += b;
    return c;
  };
  // Once every value of the type has been seen, the rest cannot add one.
  constexpr int64_t chunk = std::max<int64_t>(int64_t(1) << 16, values * 16);
  bool all = false;
  const View* v[1] = {&src};
  for_lines(v, [&](char* const* p, const int64_t* s, int64_t n) {
    for (int64_t start = 0; start < n && !all; start += chunk) {
      const int64_t end = std::min(n, start + chunk);
      for (int64_t i = start; i < end; ++i) seen[table_index(read<T>(p[0] + i * s[0]))] = 1;
      all = count() == values;
    }
  });
  return count();
}

template <class I>
bool indices_inside(const View& idx, int64_t n, int64_t axis) {
  for (int64_t k = 0; k < n; ++k) {
    const int64_t i = static_cast<int64_t>(load<I>(idx.ptr(k)));
    if (i < 0 || i >= axis) return false;
  }
  return true;
}
template <class I>
inline int64_t index_at(const View& idx, int64_t k) {
  return static_cast<int64_t>(load<I>(idx.ptr(k)));
}
inline int64_t index_of(const View& idx, int64_t k) {
  return idx.type == DType::Int64 ? index_at<int64_t>(idx, k) : index_at<int32_t>(idx, k);
}

// The element writes of scatter, for one element size; I is the index type
// of all three index views, or void for a mix of int32 and int64.
template <size_t Size, class I>
void scatter_typed(const View& dst, const View& rows, const View& cols, const View& chans, int64_t n,
                   const unsigned char* value) {
  auto at = [&](int64_t k) {
    if constexpr (std::is_void_v<I>)
      return dst.ptr(index_of(rows, k), index_of(cols, k), index_of(chans, k));
    else
      return dst.ptr(index_at<I>(rows, k), index_at<I>(cols, k), index_at<I>(chans, k));
  };
  for (int64_t k = 0; k < n; ++k) std::memcpy(at(k), value, Size);
}

template <class T>
bool scale_sv_typed(const View& hsv, float sf, float vf) {
  // s = channel.astype(float32); s *= f; np.clip(s, 0, 255, out=s);
  // channel[...] = s.astype(uint8)
  auto scaled = [](T x, float f) {
    const float y = clamp(static_cast<float>(x) * f, 0.0f, 255.0f);
    return static_cast<T>(static_cast<uint8_t>(static_cast<int>(y)));
  };
  const View s = hsv.channel(1), v = hsv.channel(2);
  if constexpr (std::is_same_v<T, uint8_t>) {
    uint8_t ts[256], tv[256];
    for (int i = 0; i < 256; ++i) {
      ts[i] = scaled(static_cast<T>(i), sf);
      tv[i] = scaled(static_cast<T>(i), vf);
    }
    const View* views[2] = {&s, &v};
    for_lines(views, [&](char* const* p, const int64_t* st, int64_t n) {
      for (int64_t i = 0; i < n; ++i) {
        char* a = p[0] + i * st[0];
        char* b = p[1] + i * st[1];
        store<uint8_t>(a, ts[load<uint8_t>(a)]);
        store<uint8_t>(b, tv[load<uint8_t>(b)]);
      }
    });
  } else {
    bool finite = true;
    const View* views[2] = {&s, &v};
    for_lines(views, [&](char* const* p, const int64_t* st, int64_t n) {
      for (int64_t i = 0; i < n; ++i) {
        const float a = load<float>(p[0] + i * st[0]), b = load<float>(p[1] + i * st[1]);
        finite = finite && std::isfinite(a) && std::isfinite(b) && std::isfinite(a * sf) &&
                 std::isfinite(b * vf);
      }
    });
    if (!finite) return false;
    for_lines(views, [&](char* const* p, const int64_t* st, int64_t n) {
      for (int64_t i = 0; i < n; ++i) {
        char* a = p[0] + i * st[0];
        char* b = p[1] + i * st[1];
        store<T>(a, scaled(load<T>(a), sf));
        store<T>(b, scaled(load<T>(b), vf));
      }
    });
  }
  return true;
}

}  // namespace

bool additive_noise(const View& src, const View& gauss, const View& dst) {
  return visit_source(src.type, [&]<class T>() { return additive_typed<T>(src, gauss, dst); });
}

bool speckle_noise(const View& src, const View& gauss, const View& dst) {
  return visit_source(src.type, [&]<class T>() { return speckle_typed<T>(src, gauss, dst); });
}

bool shift_clip(const View& src, double delta, const View& dst) {
  return visit_source(src.type, [&]<class T>() { return shift_typed<T>(src, delta, dst); });
}

void scale(const View& src, double vals, const View& lam) {
  visit_source(src.type, [&]<class T>() { scale_typed<T>(src, vals, lam); });
}

bool poisson_result(const View& draws, double vals, const View& dst) {
  const bool exact = power_of_two(vals);
  if (draws.type == DType::Int64)
    return exact ? poisson_typed<int64_t, true>(draws, vals, dst) : poisson_typed<int64_t, false>(draws, vals, dst);
  if (draws.type == DType::Int32)
    return exact ? poisson_typed<int32_t, true>(draws, vals, dst) : poisson_typed<int32_t, false>(draws, vals, dst);
  return false;
}

int64_t distinct_count(const View& v) {
  switch (v.type) {
    case DType::Bool: return distinct_typed<bool>(v);
    case DType::Int8: return distinct_typed<int8_t>(v);
    case DType::UInt8: return distinct_typed<uint8_t>(v);
    case DType::Int16: return distinct_typed<int16_t>(v);
    case DType::UInt16: return distinct_typed<uint16_t>(v);
    default: return -1;
  }
}

bool scatter(const View& dst, const View& rows, const View& cols, const View& chans,
             const unsigned char* value) {
  const View* idx[3] = {&rows, &cols, &chans};
  if (dst.ndim != 3) return false;
  const int64_t n = rows.ndim == 1 ? rows.shape[0] : -1;
  for (int a = 0; a < 3; ++a) {
    const View& x = *idx[a];
    if (x.ndim != 1 || x.shape[0] != n) return false;
    if (x.type == DType::Int64) {
      if (!indices_inside<int64_t>(x, n, dst.shape[a])) return false;
    } else if (x.type == DType::Int32) {
      if (!indices_inside<int32_t>(x, n, dst.shape[a])) return false;
    } else {
      return false;
    }
  }
  const bool wide = rows.type == DType::Int64 && cols.type == DType::Int64 && chans.type == DType::Int64;
  switch (dst.itemsize) {
    case 1: wide ? scatter_typed<1, int64_t>(dst, rows, cols, chans, n, value)
                 : scatter_typed<1, void>(dst, rows, cols, chans, n, value); break;
    case 2: wide ? scatter_typed<2, int64_t>(dst, rows, cols, chans, n, value)
                 : scatter_typed<2, void>(dst, rows, cols, chans, n, value); break;
    case 4: wide ? scatter_typed<4, int64_t>(dst, rows, cols, chans, n, value)
                 : scatter_typed<4, void>(dst, rows, cols, chans, n, value); break;
    case 8: wide ? scatter_typed<8, int64_t>(dst, rows, cols, chans, n, value)
                 : scatter_typed<8, void>(dst, rows, cols, chans, n, value); break;
    default: return false;
  }
  return true;
}

bool scale_saturation_value(const View& hsv, float s_factor, float v_factor) {
  if (hsv.ndim != 3 || hsv.shape[2] < 3) return false;
  if (hsv.type == DType::UInt8) return scale_sv_typed<uint8_t>(hsv, s_factor, v_factor);
  if (hsv.type == DType::Float32) return scale_sv_typed<float>(hsv, s_factor, v_factor);
  return false;
}

bool bell_exponents(double* e, int64_t h, int64_t w, double cx, double cy, double s2) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(s2) || !(s2 > 0.0)) return false;
  if (h == 0 || w == 0) return true;  // an empty map, however long its other side
  // xxyy -= m1, then x_term = dx ** 2 and y_term = dy ** 2 per point.
  std::vector<double> x_term(static_cast<size_t>(w));
  double x_far = 0.0, y_far = 0.0;
  for (int64_t j = 0; j < w; ++j) {
    const double dx = static_cast<double>(j) - cx;
    x_term[static_cast<size_t>(j)] = dx * dx;
    x_far = std::max(x_far, dx * dx);
  }
  for (int64_t i = 0; i < h; ++i) {
    const double dy = static_cast<double>(i) - cy;
    y_far = std::max(y_far, dy * dy);
  }
  // Rounding keeps order, so the exponent of the farthest terms is the
  // smallest: when it is finite, all are.
  if (!std::isfinite(-(x_far + y_far) * 0.5 / s2)) return false;
  const double* xt = x_term.data();
  for (int64_t i = 0; i < h; ++i) {
    const double dy = static_cast<double>(i) - cy;
    const double y_term = dy * dy;
    double* row = e + i * w;
    // (x / 2 and x * 0.5 are the same real number, so they round alike.)
    for (int64_t j = 0; j < w; ++j) row[j] = -(xt[j] + y_term) * 0.5 / s2;
  }
  return true;
}

bool point_exponents(const View& points, double m0, double m1, double s2, double* e) {
  if (!std::isfinite(m0) || !std::isfinite(m1) || !std::isfinite(s2) || s2 == 0.0) return false;
  const int64_t n = points.shape[0];
  const int64_t sx = points.strides[1];
  bool finite = true;
  for (int64_t k = 0; k < n; ++k) {
    const char* p = points.ptr(k);
    const double x = load<double>(p), y = load<double>(p + sx);
    const double dx = x - m0, dy = y - m1;
    const double v = -(dx * dx + dy * dy) / 2.0 / s2;
    finite = finite && std::isfinite(x) && std::isfinite(y) && std::isfinite(dx) &&
             std::isfinite(dy) && std::isfinite(v);
    e[k] = v;
  }
  return finite;
}

void subtract_mean(const View& points, double m0, double m1) {
  const int64_t n = points.shape[0];
  const int64_t sx = points.strides[1];
  for (int64_t k = 0; k < n; ++k) {
    char* p = points.ptr(k);
    store<double>(p, load<double>(p) - m0);
    store<double>(p + sx, load<double>(p + sx) - m1);
  }
}

}  // namespace tarv::kernels
