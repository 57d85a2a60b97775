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
// image is copied from src unchanged. An integer src needs a ramp without
// NaN (see any_nan).
void add_ramp(const View& src, const View& ramp, const View& dst, bool keep_alpha);

// Whether a float64 view holds a NaN.
bool any_nan(const View& v);

// The sum of the elements of an integer view, when NumPy's float64
// accumulation of them is exact whatever the order (every partial sum an
// integer below 2**53): for 8- and 16-bit elements, and for 32-bit ones of
// at most 2**21 elements. Returns false (and leaves `sum`) otherwise.
bool exact_sum(const View& v, int64_t& sum);

}  // namespace tarv::kernels
