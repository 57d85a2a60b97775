// Plain pixel kernels on strided views: no Python objects, no reference counts.
#pragma once

#include <cstdint>

#include "kernels/view.hpp"

namespace tarv::kernels {

// dst = clip(src * scale + shift, 0, 255) cast to dst's type (truncating),
// over dst's channels (src may have more; its first ones are read). The
// arithmetic is NumPy's: single precision for float32 sources, half precision
// for float16 ones, double precision otherwise (bool sources too), each
// operation rounded on its own. dst is of a numeric type; src numeric, bool
// or float16. Both views are
// (rows, cols[, channels]) of equal rows and cols.
void jitter(const View& src, const View& dst, double scale, double shift);

// dst = src, element for element (one shape and element type).
void copy(const View& dst, const View& src);

// Masks below are of any element type but Other (bool, integers, floating
// point: an element is 0 as NumPy compares it, so -0.0 is 0 and NaN is not).
bool mask_type(const View& m);

// Every pixel of `dst` where `keep` (rows x cols) is 0 takes the patch's
// pixel; where it is non-zero the pixel stays. dst and patch have one shape
// and element type.
void paste_where(const View& dst, const View& patch, const View& keep);
// Every pixel of `dst` where `alpha` (rows x cols) is non-zero takes src's
// pixel, a run of such pixels at a time.
void paste_opaque(const View& dst, const View& src, const View& alpha);

// Element-wise: dst[i] = src[i] wherever mask[i] is 0 (or, with `nonzero`,
// wherever it is not): all three of one shape, dst and src of one element type.
void copy_elements_where(const View& dst, const View& src, const View& mask, bool nonzero);

// mask[alpha == 0] = value, for a uint8 mask and a same-sized single-channel
// alpha.
void set_where_transparent(const View& mask, const View& alpha, uint8_t value);

// The number of non-zero elements of a uint8 view.
int64_t count_nonzero(const View& mask);
// Every element of a uint8 view set to `value`.
void fill(const View& mask, uint8_t value);

// Rows (or columns) of a 0/1 mask holding a label pixel: the first, the last
// and whether there are at least two of them.
struct Extent {
  long long first = 0, last = 0;
  bool two_or_more = false;
};
struct LabelExtents {
  Extent rows, cols;
};
LabelExtents label_extents(const View& mask);

// out[mask != 0] = image[mask != 0] over whole images of equal shape and type.
void restore_labels(const View& out, const View& image, const View& mask);

// Writes `src` into `dst` (same rows, cols and element type) with dst's
// channel count: the first channels of src when it has at least as many; one
// channel repeated into all of them; otherwise src's channels followed by
// channels at the full value of the type (opaque, where the extra channel is
// alpha).
void match_channels(const View& src, const View& dst);

}  // namespace tarv::kernels
