/*
 * Reads rows of a statistics table into Component values and uses their boxes to limit scans of
 * the label image. The searches start at row 1, so a result with label 0 means that no component
 * exists. The scans do not check the boxes against the image, so components_inside must hold for
 * the same views first.
 */
#include "kernels/components.hpp"

namespace tarv::kernels {

Component component(const View& stats, int64_t label) {
  const int64_t s = stats.strides[1];
  const char* p = stats.ptr(label);
  Component c;
  c.label = static_cast<int32_t>(label);
  c.left = load<int32_t>(p);
  c.top = load<int32_t>(p + s);
  c.width = load<int32_t>(p + 2 * s);
  c.height = load<int32_t>(p + 3 * s);
  c.area = load<int32_t>(p + 4 * s);
  return c;
}

bool components_inside(const View& stats, const View& labels) {
  for (int64_t i = 1; i < stats.rows(); ++i) {
    const Component c = component(stats, i);
    // The fields are 64-bit copies of int32 values, so these sums cannot overflow.
    if (c.left < 0 || c.top < 0 || c.width <= 0 || c.height <= 0 || c.left + c.width > labels.cols() ||
        c.top + c.height > labels.rows())
      return false;
  }
  return true;
}

int64_t first_column(const View& labels, const Component& c) {
  const int64_t step = labels.strides[1];
  const char* p = labels.ptr(c.top);
  for (int64_t j = c.left; j < c.left + c.width; ++j)
    if (load<int32_t>(p + j * step) == c.label) return j;
  // One past the box when its top row lacks the label.
  return c.left + c.width;
}

Component largest_component(const View& stats, const View& labels) {
  Component best;
  int64_t best_column = 0;
  for (int64_t i = 1; i < stats.rows(); ++i) {
    const Component c = component(stats, i);
    if (best.label != 0 && c.area < best.area) continue;
    if (best.label == 0 || c.area > best.area) {
      best = c;
      best_column = -1;  // found when a tie needs it
      continue;
    }
    // A tie: the component met first in a row-by-row scan wins.
    if (c.top > best.top) continue;
    if (best_column < 0) best_column = first_column(labels, best);
    const int64_t column = first_column(labels, c);
    // A higher top wins whatever its column; with equal tops, columns 9 and 6 choose 6.
    if (c.top < best.top || column < best_column) {
      best = c;
      best_column = column;
    }
  }
  return best;
}

// Only ones are written, so other pixels of dst keep their contents. With c.top 10 and dr -10,
// writing starts at row 0.
void component_image(const View& labels, const Component& c, const View& dst, int64_t dr, int64_t dc) {
  const int64_t step = labels.strides[1], out_step = dst.strides[1];
  for (int64_t i = c.top; i < c.top + c.height; ++i) {
    const char* p = labels.ptr(i, c.left);
    char* q = dst.ptr(i + dr, c.left + dc);
    for (int64_t j = 0; j < c.width; ++j)
      if (load<int32_t>(p + j * step) == c.label) q[j * out_step] = 1;
  }
}

}  // namespace tarv::kernels
