// Class regions of a class mask: the values a mask holds and where, binary
// images of one class, the largest labelled component, and painting a 0/1
// image back into a mask. Plain C++ on strided views; the labelling itself is
// OpenCV's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

#include "kernels/view.hpp"

namespace tarv::kernels {

// Rows r0..r1 and columns c0..c1, both ends included.
struct Box {
  int64_t r0 = 0, c0 = 0, r1 = -1, c1 = -1;
  int64_t rows() const { return r1 - r0 + 1; }
  int64_t cols() const { return c1 - c0 + 1; }
  bool empty() const { return r1 < r0 || c1 < c0; }
  void add_run(int64_t r, int64_t j0, int64_t j1) {
    if (empty()) {
      *this = {r, j0, r, j1};
      return;
    }
    if (r < r0) r0 = r;
    if (r > r1) r1 = r;
    if (j0 < c0) c0 = j0;
    if (j1 > c1) c1 = j1;
  }
};

template <class T>
struct ValueBox {
  T value;
  Box box;  // the box of the value's pixels
};

namespace detail {
// The element at p as T; a bool element counts as true when its byte is not
// 0, as NumPy reads it.
template <class T>
inline T element(const char* p) {
  if constexpr (std::is_same_v<T, bool>) return load<uint8_t>(p) != 0;
  else return load<T>(p);
}
template <class T>
inline bool is_nan(T v) {
  if constexpr (std::is_floating_point_v<T>) return v != v;
  else return false;
}
}  // namespace detail

// The distinct values of a 2-D view in ascending order, each with the box of
// its pixels. NaN, equal to no value, is left out.
template <class T>
std::vector<ValueBox<T>> value_boxes(const View& m) {
  const int64_t rows = m.rows(), cols = m.cols(), step = m.strides[1];
  std::vector<ValueBox<T>> out;
  if (rows == 0 || cols == 0) return out;  // however long the other side
  // Runs of equal values along each row: one box update per run.
  auto scan = [&](auto&& on_run) {
    for (int64_t r = 0; r < rows; ++r) {
      const char* p = m.ptr(r);
      int64_t j = 0;
      while (j < cols) {
        const T v = detail::element<T>(p + j * step);
        int64_t k = j + 1;
        while (k < cols && detail::element<T>(p + k * step) == v) ++k;
        if (!detail::is_nan(v)) on_run(v, r, j, k - 1);
        j = k;
      }
    }
  };
  if constexpr (sizeof(T) == 1) {
    // A table of all 256 values, read back in value order.
    Box table[256];
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, bool>, uint8_t, T>>;
    scan([&](T v, int64_t r, int64_t j0, int64_t j1) { table[static_cast<U>(v)].add_run(r, j0, j1); });
    const int first = std::is_signed_v<T> ? -128 : 0, last = std::is_signed_v<T> ? 127 : 255;
    for (int v = first; v <= last; ++v) {
      const Box& b = table[static_cast<uint8_t>(v)];
      if (!b.empty()) out.push_back({static_cast<T>(v), b});
    }
  } else {
    std::map<T, Box> boxes;
    auto last = boxes.end();
    scan([&](T v, int64_t r, int64_t j0, int64_t j1) {
      if (last == boxes.end() || !(last->first == v)) last = boxes.try_emplace(v).first;
      last->second.add_run(r, j0, j1);
    });
    out.reserve(boxes.size());
    for (const auto& [v, b] : boxes) out.push_back({v, b});
  }
  return out;
}

// dst (rows x cols of box b, uint8) = 1 where m equals `value`, 0 elsewhere.
template <class T>
void class_image(const View& m, const Box& b, T value, const View& dst) {
  const int64_t step = m.strides[1], out_step = dst.strides[1];
  for (int64_t i = 0; i < b.rows(); ++i) {
    const char* p = m.ptr(b.r0 + i, b.c0);
    char* q = dst.ptr(i);
    for (int64_t j = 0; j < b.cols(); ++j)
      q[j * out_step] = detail::element<T>(p + j * step) == value ? 1 : 0;
  }
}

// Components of a labelling: stats rows (label 0, the zero pixels, first) of
// left, top, width, height, area, as OpenCV's statistics give them.
struct Component {
  int32_t label = 0;  // 0: no component
  int64_t left = 0, top = 0, width = 0, height = 0, area = 0;
};
Component component(const View& stats, int64_t label);
// Whether every component's box (labels 1 ...) lies inside `labels`.
bool components_inside(const View& stats, const View& labels);
// The column where a row-by-row scan first meets component `c` of `labels`
// (int32): its leftmost pixel in its top row.
int64_t first_column(const View& labels, const Component& c);
// The component of largest area; among equal areas the one a row-by-row scan
// meets first (OpenCV's own label order depends on how it splits the work).
Component largest_component(const View& stats, const View& labels);

// dst[i + dr][j + dc] = 1 for the pixels of component `c` in `labels`
// (int32); dst (uint8) must hold the component's box at that offset.
void component_image(const View& labels, const Component& c, const View& dst, int64_t dr, int64_t dc);

// out[i + dr][j + dc] = value wherever img[i][j] (uint8) is 1, for the
// pixels that fall inside out (2-D, numeric).
template <class T>
void paint_ones(const View& out, const View& img, int64_t dr, int64_t dc, T value) {
  const int64_t i0 = dr < 0 ? -dr : 0, j0 = dc < 0 ? -dc : 0;
  const int64_t i1 = std::min<int64_t>(img.rows(), out.rows() - dr);
  const int64_t j1 = std::min<int64_t>(img.cols(), out.cols() - dc);
  const int64_t step = img.strides[1], out_step = out.strides[1];
  for (int64_t i = i0; i < i1; ++i) {
    const char* p = img.ptr(i, j0);
    char* q = out.ptr(i + dr, j0 + dc);
    for (int64_t j = 0; j < j1 - j0; ++j)
      if (p[j * step] == 1) store<T>(q + j * out_step, value);
  }
}

// Rows of polygon coordinates (x at even, y at odd columns; at least two
// columns) to boxes out[i] = x-min, y-min, x-max, y-max of row i, in the
// rows' own type; NaN in a row's x (or y) makes its x (or y) bounds NaN, as
// NumPy's reductions do.
template <class T>
void vertex_boxes(const View& poly, const View& out) {
  const int64_t cols = poly.cols(), step = poly.strides[1], out_step = out.strides[1];
  for (int64_t i = 0; i < poly.rows(); ++i) {
    const char* p = poly.ptr(i);
    T lo[2], hi[2];
    bool nan[2] = {false, false};
    for (int k = 0; k < 2; ++k) lo[k] = hi[k] = load<T>(p + k * step);
    for (int64_t j = 0; j < cols; ++j) {
      const int k = static_cast<int>(j & 1);
      const T v = load<T>(p + j * step);
      if (detail::is_nan(v)) {
        nan[k] = true;
        lo[k] = hi[k] = v;
      } else if (!nan[k]) {
        if (v < lo[k]) lo[k] = v;
        if (v > hi[k]) hi[k] = v;
      }
    }
    char* q = out.ptr(i);
    store<T>(q, lo[0]);
    store<T>(q + out_step, lo[1]);
    store<T>(q + 2 * out_step, hi[0]);
    store<T>(q + 3 * out_step, hi[1]);
  }
}

}  // namespace tarv::kernels
