// Region painting on strided views: the elements of an image that a region
// mask selects take the region's mean, one fixed value, or a sequence of
// values. No Python objects; the callers turn arrays into views and handle
// every layout these kernels do not take.
#pragma once

#include <cstdint>

#include "kernels/view.hpp"

namespace tarv::kernels {

// How a region mask lies over an image: one mask value per pixel (a
// rows x cols mask beside a rows x cols x channels image), one per element
// (the mask has the image's own shape, two or three axes), or neither.
enum class Layout { None, PerPixel, PerElement };
Layout region_layout(const View& image, const View& mask);

// Whether the kernels read masks of this element type (bool, integers,
// float32, float64) and paint images of this one (integers, float32, float64).
bool readable_mask(DType t);
bool paintable_image(DType t);

// Whether the memory spans of two views overlap (a mask that is a view of
// the image it selects in must be read whole before the image is written).
bool may_share_memory(const View& a, const View& b);

// Which mask values select: exactly 1 (mean and value fills) or any value
// other than 0, NaN included (random fill).
enum class Select { One, NonZero };

// The number of image elements the mask selects (a selected pixel counts
// once for each of its channels).
int64_t count_selected(const View& image, const View& mask, Layout layout, Select select);

// Mean fill: every element where the mask is 1 takes the mean of those
// elements, as NumPy's mean gives it for integer images (double precision),
// cast to the element type as NumPy casts (truncation toward zero).
//   Painted: done.  Empty: nothing selected, nothing written.
//   Inexact: floating-point images (NumPy's sums differ between releases),
//   64-bit integers, or 32-bit ones whose sum double precision does not hold
//   exactly; nothing written (NumPy's own mean is needed).
enum class Mean { Painted, Empty, Inexact };
Mean paint_mean(const View& image, const View& mask, Layout layout);

// Value fill: every element where the mask is 1 takes `value`. For integer
// images `value` lies in the element type's range (a uint64 value above the
// int64 range is passed as its two's-complement bit pattern); floating-point
// images take it through double precision, as NumPy stores a host integer.
void paint_value(const View& image, const View& mask, Layout layout, int64_t value);

// Random-fill layout: the k-th element where the mask is not 0, in the
// image's row-major order and channel by channel within a pixel, takes
// values[k], cast from int64 as NumPy casts. `values` is a 1-D int64 view of
// count_selected(image, mask, layout, Select::NonZero) elements.
void paint_sequence(const View& image, const View& mask, Layout layout, const View& values);

// Every element of `target` where `where` (of its shape) is not 0 takes
// `value`, one element's bytes of the target's element type.
void paint_bytes(const View& target, const View& where, const char* value);

}  // namespace tarv::kernels
