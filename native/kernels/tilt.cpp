/*
 * Maps points through the matrix and stops at the first coordinate whose integer value depends on
 * how its sum was rounded.
 */
#include "kernels/tilt.hpp"

#include <cmath>

namespace tarv::kernels {

namespace {

// clip(v, 0, limit) truncated; -1 for NaN.
inline int64_t limited(double v, double limit) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it; with a
  // non-negative limit no real value gives -1.
  if (v != v) return -1;
  if (v < 0) v = 0;
  if (v > limit) v = limit;
  return static_cast<int64_t>(v);
}

// The three evaluations of a*x + b*y, then + shift, must agree once limited.
inline bool coordinate(double x, double y, double a, double b, double shift, double limit, int32_t* out) {
  const double plain = a * x + b * y;
  const double fused_x = std::fma(b, y, a * x);
  const double fused_y = std::fma(a, x, b * y);
  const int64_t v = limited(plain + shift, limit);
  // Sums of 2.9999999999999996 and 3.0 truncate to 2 and 3, so such a point is refused.
  if (v < 0 || limited(fused_x + shift, limit) != v || limited(fused_y + shift, limit) != v) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

bool turn_points(const double* in, int64_t n, const double m[6], double w, double h, int32_t* out) {
  for (int64_t i = 0; i < n; ++i) {
    const double x = in[2 * i], y = in[2 * i + 1];
    if (!coordinate(x, y, m[0], m[1], m[2], w, out + 2 * i)) return false;
    if (!coordinate(x, y, m[3], m[4], m[5], h, out + 2 * i + 1)) return false;
  }
  return true;
}

}  // namespace tarv::kernels
