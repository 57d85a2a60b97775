#include "kernels/shade.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarv::kernels {

namespace {

// ---- rows ---------------------------------------------------------------------
//
// The image is done one row at a time. A packed row (its elements one after
// the other) runs as one flat loop; `strided` walks any other layout:
// `f(value, e)` gives the output of the row's element e (e = column *
// channels + channel).

template <class T, class F>
inline void strided(const char* in, char* out, const View& src, const View& dst, int64_t n,
                    int64_t channels, F f) {
  const int64_t cols = n / channels;
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t k = 0; k < channels; ++k) {
      const int64_t e = j * channels + k;
      store<T>(out + j * dst.strides[1] + k * dst.strides[2],
               f(load<T>(in + j * src.strides[1] + k * src.strides[2]), e));
    }
}

// The ramp's value for element e of row i.
inline double ramp_at(const View& ramp, int64_t i, int64_t e, int64_t channels) {
  return load<double>(ramp.data + i * ramp.strides[0] + (e / channels) * ramp.strides[1] +
                      (e % channels) * ramp.strides[2]);
}

// How the ramp varies: the same for every row (a horizontal gradient), one
// value for a whole row (a vertical one), or neither.
enum class Shape { SameRows, OneValuePerRow, General };

Shape shape_of(const View& ramp, int64_t rows, int64_t cols, int64_t channels) {
  if (rows <= 1 || ramp.strides[0] == 0) return Shape::SameRows;
  if (cols > 1 && ramp.strides[1] != 0) return Shape::General;
  if (channels > 1 && ramp.strides[2] != 0) {
    // One value per row only when its channels carry the same bits.
    for (int64_t i = 0; i < rows; ++i) {
      const char* r = ramp.data + i * ramp.strides[0];
      for (int64_t k = 1; k < channels; ++k)
        if (std::memcmp(r, r + k * ramp.strides[2], sizeof(double)) != 0) return Shape::General;
    }
  }
  return Shape::OneValuePerRow;
}

// Elements of a row that pass unchanged: channel 3 of a four-channel image.
std::vector<uint8_t> kept(bool alpha, int64_t n, int64_t channels) {
  std::vector<uint8_t> keep(alpha ? n : 0);
  for (int64_t e = 0; alpha && e < n; ++e) keep[e] = e % channels == 3 ? 0xFF : 0;
  return keep;
}

// ---- 8- and 16-bit integers -------------------------------------------------------
//
// For an integer v and a ramp value x the output is clip(trunc(fl(v + x))).
// With k = floor(x), v + x lies in [v + k, v + k + 1), both ends integers that
// double holds exactly, so fl(v + x) is v + k or, rounding up, v + k + 1.
// Wherever the clip does not decide the output (0 <= v + k <= 254) the
// rounding up happens from some v on: the gap between doubles just below
// v + k + 1 only grows with v. So each ramp value becomes a step (k, t):
// output = clamp(v + k + (v >= t), 0, 255), which is exact and runs in small
// integers. Ramp values beyond +-(2**bits + 256) saturate: every output is
// then 255 (or 0).

template <class T>
using Acc = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;

template <class T>
struct Step {
  Acc<T> k, t;
};

template <class T>
Step<T> step(double x) {
  using A = Acc<T>;
  constexpr A vmin = std::numeric_limits<T>::min(), vmax = std::numeric_limits<T>::max();
  constexpr A R = A((A(1) << (8 * sizeof(T))) + 256);
  if (x >= R) return {R, vmin};
  if (x < -R) return {A(-R), A(vmax + 1)};
  const A k = A(std::floor(x));
  const A lo = std::max<A>(vmin, A(-k)), hi = std::min<A>(vmax, A(254 - k));
  if (lo > hi) return {k, vmin};
  // The first v of [lo, hi] whose sum rounds up, or hi + 1.
  A a = lo, b = A(hi + 1);
  while (a < b) {
    const A m = A(a + (b - a) / 2);
    if (double(m) + x >= double(m + k + 1)) b = m;
    else a = A(m + 1);
  }
  return {k, a};
}

// clamp(v + k + (v >= t), 0, 255), with k1 = k + 1.
template <class T>
inline T stepped(T v, Acc<T> k1, Acc<T> t) {
  using A = Acc<T>;
  A r = A(A(v) + k1 - A(A(v) < t));
  r = r < 0 ? A(0) : r;
  r = r > 255 ? A(255) : r;
  return T(r);
}

// One packed row of 8- or 16-bit elements: element e takes the step
// (k1[e], t[e]), or (k1[0], t[0]) throughout when Uniform; elements whose
// keep byte is set pass unchanged (keep may be null).
template <class T, bool Uniform>
void int_row(const char* in, char* out, int64_t n, const Acc<T>* k1, const Acc<T>* t, const uint8_t* keep) {
  int64_t e = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 1) {
    // Sixteen elements at a time in 16-bit lanes; the saturating pack is
    // the clip to 0..255.
    const __m128i zero = _mm_setzero_si128();
    const __m128i uk = _mm_set1_epi16(k1[0]), ut = _mm_set1_epi16(t[0]);
    for (; e + 16 <= n; e += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + e));
      __m128i lo, hi;
      if constexpr (std::is_signed_v<T>) {
        lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
        hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
      } else {
        lo = _mm_unpacklo_epi8(v, zero);
        hi = _mm_unpackhi_epi8(v, zero);
      }
      __m128i klo = uk, khi = uk, tlo = ut, thi = ut;
      if constexpr (!Uniform) {
        klo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k1 + e));
        khi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k1 + e + 8));
        tlo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + e));
        thi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + e + 8));
      }
      // v + k + 1, less 1 where v < t.
      lo = _mm_add_epi16(_mm_add_epi16(lo, klo), _mm_cmpgt_epi16(tlo, lo));
      hi = _mm_add_epi16(_mm_add_epi16(hi, khi), _mm_cmpgt_epi16(thi, hi));
      __m128i r = _mm_packus_epi16(lo, hi);
      if (keep) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keep + e));
        r = _mm_or_si128(_mm_and_si128(m, v), _mm_andnot_si128(m, r));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), r);
    }
  }
#endif
  constexpr int64_t size = sizeof(T);
  for (; e < n; ++e) {
    const T v = load<T>(in + e * size);
    const T r = stepped<T>(v, Uniform ? k1[0] : k1[e], Uniform ? t[0] : t[e]);
    store<T>(out + e * size, keep && keep[e] ? v : r);
  }
}

template <class T>
void run_small_int(const View& src, const View& ramp, const View& dst, bool alpha) {
  using A = Acc<T>;
  const int64_t rows = src.rows(), channels = src.channels(), n = src.cols() * channels;
  const bool packed = src.packed_rows() && dst.packed_rows();
  const Shape shape = shape_of(ramp, rows, src.cols(), channels);
  const std::vector<uint8_t> keep = kept(alpha, n, channels);
  const uint8_t* kp = alpha ? keep.data() : nullptr;

  auto by_element = [&](int64_t i, const A* k1, const A* t, bool uniform) {
    strided<T>(src.ptr(i), dst.ptr(i), src, dst, n, channels, [=](T v, int64_t e) {
      const T r = stepped<T>(v, uniform ? k1[0] : k1[e], uniform ? t[0] : t[e]);
      return kp && kp[e] ? v : r;
    });
  };

  if (shape == Shape::OneValuePerRow) {
    for (int64_t i = 0; i < rows; ++i) {
      const Step<T> s = step<T>(load<double>(ramp.data + i * ramp.strides[0]));
      const A k1 = A(s.k + 1), t = s.t;
      if (packed) int_row<T, true>(src.ptr(i), dst.ptr(i), n, &k1, &t, kp);
      else by_element(i, &k1, &t, true);
    }
    return;
  }

  std::vector<A> K1(n), Tt(n);
  auto fill = [&](int64_t i) {
    // Neighbouring elements mostly share their ramp value (the channels of
    // a pixel): its step is found once.
    double last = 0;
    Step<T> s{};
    for (int64_t e = 0; e < n; ++e) {
      const double x = ramp_at(ramp, i, e, channels);
      if (e == 0 || std::memcmp(&x, &last, sizeof x) != 0) {
        s = step<T>(x);
        last = x;
      }
      K1[e] = A(s.k + 1);
      Tt[e] = s.t;
    }
  };
  for (int64_t i = 0; i < rows; ++i) {
    if (i == 0 || shape == Shape::General) fill(i);
    if (packed) int_row<T, false>(src.ptr(i), dst.ptr(i), n, K1.data(), Tt.data(), kp);
    else by_element(i, K1.data(), Tt.data(), false);
  }
}

// ---- every other numeric type: the sum in double precision ------------------------------

// The sum's clip and cast; `nan` is set when the sum is NaN.
template <class T>
inline T clipped(T v, double x, bool& nan) {
  double s = double(v) + x;
  nan |= s != s;
  if (s < 0) s = 0;
  if (s > 255) s = 255;
  return T(s);
}

#if defined(__SSE2__)
// clip(s, 0, 255) in both lanes, NaN kept: where s < 0 it becomes 0, where
// s > 255 it becomes 255.
inline __m128d clip_pd(__m128d s) {
  const __m128d top = _mm_set1_pd(255.0);
  s = _mm_andnot_pd(_mm_cmplt_pd(s, _mm_setzero_pd()), s);
  const __m128d above = _mm_cmpgt_pd(s, top);
  return _mm_or_pd(_mm_and_pd(above, top), _mm_andnot_pd(above, s));
}
#endif

// One packed row: element e plus w[e], or plus w[0] throughout when Uniform.
// Sets `nan` when a sum is NaN.
template <class T, bool Uniform>
void double_row(const char* in, char* out, int64_t n, const double* w, bool& nan) {
  int64_t e = 0;
#if defined(__SSE2__)
  const __m128d uw = _mm_set1_pd(w[0]);
  auto weight = [&](int64_t at) { return Uniform ? uw : _mm_loadu_pd(w + at); };
  __m128d unordered = _mm_setzero_pd();
  if constexpr (std::is_same_v<T, float>) {
    for (; e + 4 <= n; e += 4) {
      const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(in) + e);
      const __m128d lo = _mm_add_pd(_mm_cvtps_pd(v), weight(e));
      const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), weight(e + 2));
      unordered = _mm_or_pd(unordered, _mm_or_pd(_mm_cmpunord_pd(lo, lo), _mm_cmpunord_pd(hi, hi)));
      _mm_storeu_ps(reinterpret_cast<float*>(out) + e,
                    _mm_movelh_ps(_mm_cvtpd_ps(clip_pd(lo)), _mm_cvtpd_ps(clip_pd(hi))));
    }
  } else if constexpr (std::is_same_v<T, double>) {
    for (; e + 2 <= n; e += 2) {
      const __m128d s = _mm_add_pd(_mm_loadu_pd(reinterpret_cast<const double*>(in) + e), weight(e));
      unordered = _mm_or_pd(unordered, _mm_cmpunord_pd(s, s));
      _mm_storeu_pd(reinterpret_cast<double*>(out) + e, clip_pd(s));
    }
  }
  nan |= _mm_movemask_pd(unordered) != 0;
#endif
  constexpr int64_t size = sizeof(T);
  for (; e < n; ++e) store<T>(out + e * size, clipped(load<T>(in + e * size), Uniform ? w[0] : w[e], nan));
}

// Channel 3 of every pixel of a packed four-channel row copied back.
template <class T>
void restore_alpha(const char* in, char* out, int64_t n) {
  for (int64_t e = 3; e < n; e += 4) std::memcpy(out + e * int64_t(sizeof(T)), in + e * int64_t(sizeof(T)), sizeof(T));
}

// False when a sum was NaN.
template <class T>
bool run_double(const View& src, const View& ramp, const View& dst, bool alpha) {
  const int64_t rows = src.rows(), channels = src.channels(), n = src.cols() * channels;
  const bool packed = src.packed_rows() && dst.packed_rows();
  const Shape shape = shape_of(ramp, rows, src.cols(), channels);
  bool nan = false;

  auto by_element = [&](int64_t i, const double* w, bool uniform) {
    strided<T>(src.ptr(i), dst.ptr(i), src, dst, n, channels, [&](T v, int64_t e) {
      const T r = clipped(v, uniform ? w[0] : w[e], nan);
      return alpha && e % 4 == 3 ? v : r;
    });
  };

  std::vector<double> W(shape == Shape::OneValuePerRow ? 1 : n);
  for (int64_t i = 0; i < rows; ++i) {
    const bool uniform = shape == Shape::OneValuePerRow;
    if (uniform) W[0] = load<double>(ramp.data + i * ramp.strides[0]);
    else if (i == 0 || shape == Shape::General)
      for (int64_t e = 0; e < n; ++e) W[e] = ramp_at(ramp, i, e, channels);
    if (!packed) {
      by_element(i, W.data(), uniform);
      continue;
    }
    if (uniform) double_row<T, true>(src.ptr(i), dst.ptr(i), n, W.data(), nan);
    else double_row<T, false>(src.ptr(i), dst.ptr(i), n, W.data(), nan);
    if (alpha) restore_alpha<T>(src.ptr(i), dst.ptr(i), n);
  }
  return !nan;
}

// ---- sums ------------------------------------------------------------------------

// Calls f(line pointer, element stride, length) for every line of a view
// along its last axis, after merging the axes that lie one after the other
// in memory (a contiguous array is one line).
template <class F>
void for_each_line(const View& v, F f) {
  int64_t shape[kMaxDims], strides[kMaxDims];
  int nd = 0;
  for (int d = 0; d < v.ndim; ++d) {
    if (v.shape[d] == 1) continue;
    if (nd > 0 && strides[nd - 1] == v.strides[d] * v.shape[d]) {
      shape[nd - 1] *= v.shape[d];
      strides[nd - 1] = v.strides[d];
      continue;
    }
    shape[nd] = v.shape[d];
    strides[nd] = v.strides[d];
    ++nd;
  }
  if (v.empty()) return;
  if (nd == 0) {
    f(static_cast<const char*>(v.data), int64_t(0), int64_t(1));
    return;
  }
  const int last = nd - 1;
  int64_t outer[3] = {1, 1, 1}, step[3] = {0, 0, 0};
  for (int d = 0; d < last; ++d) {
    outer[3 - last + d] = shape[d];
    step[3 - last + d] = strides[d];
  }
  for (int64_t a = 0; a < outer[0]; ++a)
    for (int64_t b = 0; b < outer[1]; ++b)
      for (int64_t c = 0; c < outer[2]; ++c)
        f(static_cast<const char*>(v.data) + a * step[0] + b * step[1] + c * step[2], strides[last], shape[last]);
}

template <class T>
int64_t sum_of(const View& v) {
  int64_t total = 0;
  for_each_line(v, [&](const char* p, int64_t stride, int64_t len) {
    // Blocks small enough for a 32-bit (8-bit elements) or 64-bit partial sum.
    using Part = std::conditional_t<sizeof(T) == 1, std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>,
                                    int64_t>;
    constexpr int64_t kBlock = int64_t(1) << 20;
    for (int64_t start = 0; start < len; start += kBlock) {
      const int64_t end = std::min(len, start + kBlock);
      Part part = 0;
#if defined(__SSE2__)
      if constexpr (std::is_same_v<T, uint8_t>) {
        if (stride == 1) {
          // Sums of absolute differences from zero: eight bytes per lane.
          __m128i acc = _mm_setzero_si128();
          const __m128i zero = _mm_setzero_si128();
          int64_t e = start;
          for (; e + 16 <= end; e += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + e)), zero));
          total += _mm_cvtsi128_si64(acc) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
          for (; e < end; ++e) part += Part(load<T>(p + e));
          total += int64_t(part);
          continue;
        }
      }
#endif
      if (stride == int64_t(sizeof(T))) {
        for (int64_t e = start; e < end; ++e) part += Part(load<T>(p + e * int64_t(sizeof(T))));
      } else {
        for (int64_t e = start; e < end; ++e) part += Part(load<T>(p + e * stride));
      }
      total += int64_t(part);
    }
  });
  return total;
}

}  // namespace

bool add_ramp(const View& src, const View& ramp, const View& dst, bool keep_alpha) {
  if (src.empty()) return true;
  const bool alpha = keep_alpha && src.ndim == 3 && src.channels() == 4;
  return visit_numeric(src.type, [&]<class T>() {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
      run_small_int<T>(src, ramp, dst, alpha);
      return true;
    } else {
      return run_double<T>(src, ramp, dst, alpha);
    }
  });
}

bool tame(const View& v) {
  bool ok = true;
  for_each_line(v, [&](const char* p, int64_t stride, int64_t len) {
    for (int64_t e = 0; e < len && ok; ++e) ok = std::fabs(load<double>(p + e * stride)) < 0x1p969;
  });
  return ok;
}

bool any_nan(const View& v) {
  bool found = false;
  for_each_line(v, [&](const char* p, int64_t stride, int64_t len) {
    for (int64_t e = 0; e < len && !found; ++e) found = std::isnan(load<double>(p + e * stride));
  });
  return found;
}

bool exact_sum(const View& v, int64_t& sum) {
  if (!is_numeric(v.type) || v.type == DType::Float32 || v.type == DType::Float64) return false;
  if (v.itemsize > 4) return false;
  // n * 2**bits must stay within 2**53.
  if (v.size() > (int64_t(1) << (53 - 8 * v.itemsize))) return false;
  sum = visit_numeric(v.type, [&]<class T>() -> int64_t {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) return sum_of<T>(v);
    else return 0;
  });
  return true;
}

}  // namespace tarv::kernels
