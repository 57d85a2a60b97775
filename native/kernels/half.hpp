// IEEE half precision (NumPy's float16) held as its 16 bits, with exact
// widening and round-to-nearest-even narrowing, so that no compiler support
// for a half type is needed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tarv {

struct Half {
  uint16_t bits;
};

inline float half_to_float(Half h) {
  const uint32_t sign = static_cast<uint32_t>(h.bits & 0x8000u) << 16;
  const uint32_t exponent = (h.bits >> 10) & 0x1fu, mantissa = h.bits & 0x3ffu;
  if (exponent == 0) {  // zero or subnormal: mantissa * 2^-24, exact in single precision
    const float v = static_cast<float>(mantissa) * 5.9604644775390625e-08f;
    return sign ? -v : v;
  }
  const uint32_t bits = exponent == 0x1f ? sign | 0x7f800000u | (mantissa << 13)
                                         : sign | ((exponent + 112) << 23) | (mantissa << 13);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The half nearest to v (ties to even), as one rounding from v itself.
inline Half half_from_double(double v) {
  const uint16_t sign = std::signbit(v) ? 0x8000u : 0u;
  const double a = std::fabs(v);
  if (std::isnan(v)) return {static_cast<uint16_t>(sign | 0x7e00u)};
  if (a >= 65520.0) return {static_cast<uint16_t>(sign | 0x7c00u)};  // rounds to infinity
  if (a < 0x1p-14) {  // subnormal: a multiple of 2^-24 (1024 of them make the smallest normal)
    return {static_cast<uint16_t>(sign | static_cast<uint16_t>(std::nearbyint(a * 0x1p24)))};
  }
  int e;
  std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  double q = std::nearbyint(std::ldexp(a, 11 - e));  // 1024 <= q <= 2048
  if (q == 2048.0) q = 1024.0, ++e;
  return {static_cast<uint16_t>(sign | ((e + 14) << 10) | (static_cast<uint16_t>(q) - 1024u))};
}

}  // namespace tarv
