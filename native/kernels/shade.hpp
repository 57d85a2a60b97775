// Kernels of the light gradients: a brightness ramp added to an image,
// clipped to 0..255 and cast back, in one pass; and the exact element sum
// behind an integer image's mean.
#pragma once

#include <cstdint>

#include "kernels/view.hpp"

namespace tarv::kernels {

// dst = clip(src + ramp, 0, 255) cast to the element type of src and dst
// (one numeric type, not bool or float16), exactly as NumPy evaluates it:
// the sum in double precision, the clip, then a truncating cast. `ramp` is a
// float64 view of src's shape whose strides are zero along the axes it does
// not vary (a broadcast). When `keep_alpha`, channel 3 of a four-channel
// image is copied from src unchanged. The ramp must hold no NaN. Returns
// false when a sum was NaN (a floating-point src holding NaN); dst is then
// written all the same.
bool add_ramp(const View& src, const View& ramp, const View& dst, bool keep_alpha);

// Whether a float64 view holds a NaN.
bool any_nan(const View& v);

// Whether every value of a float64 view is finite and below 2**969 in
// magnitude: added to any finite double it then neither overflows nor makes
// an invalid operation.
bool tame(const View& v);

// The sum of the elements of an integer view of at most 32 bits, when
// NumPy's float64 accumulation of them is exact whatever the order (every
// partial sum an integer within 2**53: count * 2**bits <= 2**53). Returns
// false (and leaves `sum`) otherwise.
bool exact_sum(const View& v, int64_t& sum);

}  // namespace tarv::kernels
