// Points turned by a 2 x 3 affine matrix, limited to the picture and cast to
// 32-bit integers.
#pragma once

#include <cstdint>

namespace tarv::kernels {

// out[2i], out[2i+1] = int32(clip(M[0] . (x, y, 1), 0, w)), int32(clip(M[1] .
// (x, y, 1), 0, h)) for the n pairs (x, y) of `in`. Each coordinate is a
// two-term product sum plus the matrix's shift; a matrix product library may
// evaluate the sum plainly or fused in either order, so a coordinate is
// accepted only when all three evaluations truncate to one value. Returns
// false (out incomplete) when one does not, or when a coordinate is NaN.
bool turn_points(const double* in, int64_t n, const double m[6], double w, double h, int32_t* out);

}  // namespace tarv::kernels
