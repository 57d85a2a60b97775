// Kernels of the class-region crops on strided 2-D views: the distinct
// values of a class mask, class regions, the bounds of a region's non-zero
// rows and columns, and the tests the crops make on region masks. No Python
// objects; every view is (rows, cols) of bool or a numeric element type
// (`readable`), any strides.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/view.hpp"

namespace tarv::kernels {

// Whether these kernels read views of this element type: bool, integers of
// every width, float32 and float64.
bool readable(DType t);

// The distinct values of an integer or bool view in ascending order, packed
// one element of the view's type after the other into `out` (bool as the
// bytes 0 and 1). False, with `out` untouched, when the view is of another
// type or its values spread over too wide a range for a presence table.
bool distinct_values(const View& v, std::vector<char>& out);

// region[i] = 1 wherever mask[i] equals one of `count` values (packed
// elements of the mask's type; a bool mask compares its truth value with
// 0/1), other elements untouched; mask and region have one shape and element
// type. Float values compare as C++ does (NaN equals nothing, -0.0 equals
// 0.0). Returns whether any element matched.
bool mark_equal(const View& mask, const View& region, const char* values, int64_t count);

// Whether mask holds an element equal to the value (packed as above).
bool holds_value(const View& mask, const char* value);

// The first and last rows, and the first and last columns, whose sums are
// not zero, as NumPy's sums along axis 1 and axis 0 give them: integer sums
// wrap around in 64 bits; float sums are decided only for views without a
// negative element (then a line's sum is zero exactly when every element is
// zero; NaN is non-zero). `rows`/`cols` false: no such row / column.
struct LineBounds {
  bool rows = false, cols = false;
  int64_t top = 0, bottom = 0, left = 0, right = 0;
};
// False when the sums cannot be decided here (a float view with a negative
// element, or an unreadable type).
bool nonzero_line_bounds(const View& m, LineBounds& out);

// Whether a view holds an element other than 0 (NaN counts).
bool any_nonzero(const View& v);
// Whether the largest element is not 0 (NaN, which np.max propagates, is
// not 0). The view must not be empty.
bool max_nonzero(const View& v);

// out[i] = (a[i] != 0) | (b[i] != 0), for views of one shape; out is bool.
void either_nonzero(const View& a, const View& b, const View& out);

}  // namespace tarv::kernels
