// Pixel kernels of the noise, night, colour and heat-map operations. Each one
// computes, in one pass, what a chain of NumPy whole-array steps gives: the
// same operations in the same order and precision, so the results are
// NumPy's to the bit. No Python objects here.
//
// The source views take bool, the integers of every width, float32 and
// float64 (see `noise_source`); results are written into new arrays the
// caller made. Kernels that end in a cast to 8 bits return false when a NaN
// would reach that cast: NumPy then warns, so the caller redoes those steps
// with NumPy itself.
#pragma once

#include <cstdint>

#include "kernels/view.hpp"

namespace tarv::kernels {

// Element types the kernels read as sources.
inline bool noise_source(DType t) { return t == DType::Bool || is_numeric(t); }

// dst = uint8(clip((src / 255. + gauss) * 255., 0, 255)): the division in
// float32 for a float32 source and in float64 otherwise, the rest in float64.
// gauss is float64; all three views have one shape, dst is uint8.
bool additive_noise(const View& src, const View& gauss, const View& dst);

// dst = uint8(clip(src + src * gauss, 0, 255)), in float64.
bool speckle_noise(const View& src, const View& gauss, const View& dst);

// dst = uint8(clip(float64(src) + delta, 0, 255)).
bool shift_clip(const View& src, double delta, const View& dst);

// lam = src * vals, in float64 (lam: a float64 view of src's shape).
void scale(const View& src, double vals, const View& lam);

// dst = uint8(clip(draws / vals, 0, 255)) for integer (int32 or int64) draws.
bool poisson_result(const View& draws, double vals, const View& dst);

// The number of distinct values of a bool, 8-bit or 16-bit view, or -1 for
// other element types.
int64_t distinct_count(const View& v);

// dst[rows[k], cols[k], chans[k]] = value for every k: one element of dst's
// type (`value` holds its bytes) written at each triple of indices. The index
// views must be 1-D int32/int64 of one length with every index inside its
// axis; when they are not, nothing is written and false is returned.
bool scatter(const View& dst, const View& rows, const View& cols, const View& chans,
             const unsigned char* value);

// The saturation (channel 1) and value (channel 2) of an HSV image of uint8
// or float32: each multiplied in float32 by its factor, clipped to 0..255,
// truncated to an 8-bit value and stored back in the image's type. For a
// float32 image that meets a value that is not finite before or after the
// multiplication, nothing is written and false is returned.
bool scale_saturation_value(const View& hsv, float s_factor, float v_factor);

// The exponents of a Gaussian heat map: e[i * w + j] =
// -((j - cx)^2 + (i - cy)^2) / 2 / s2, for h rows of w columns. Returns
// false when a value is not finite (NumPy would warn).
bool bell_exponents(double* e, int64_t h, int64_t w, double cx, double cy, double s2);

// The exponents of points (an N x 2 float64 view) around (m0, m1):
// e[n] = -((x - m0)^2 + (y - m1)^2) / 2 / s2. Returns false, with e
// incomplete, when an input or any intermediate value is not finite.
bool point_exponents(const View& points, double m0, double m1, double s2, double* e);

// points -= (m0, m1), in place.
void subtract_mean(const View& points, double m0, double m1);

}  // namespace tarv::kernels
