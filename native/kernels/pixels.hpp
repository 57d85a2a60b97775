// Plain pixel kernels on cv::Mat: no Python objects, no reference counts.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <stdexcept>

namespace tarv::kernels {

// Calls f.template operator()<T>() with the element type of an OpenCV depth.
template <class F>
decltype(auto) visit_depth(int depth, F&& f) {
  switch (depth) {
    case CV_8U: return f.template operator()<uint8_t>();
    case CV_16U: return f.template operator()<uint16_t>();
    case CV_16S: return f.template operator()<int16_t>();
    case CV_32S: return f.template operator()<int32_t>();
    case CV_32F: return f.template operator()<float>();
    case CV_64F: return f.template operator()<double>();
    default: throw std::invalid_argument("unsupported element type");
  }
}

// dst = clip(src * scale + shift, 0, 255) cast to dst's type (truncating),
// over dst's channels (src may have more; its first ones are read). The
// arithmetic is NumPy's: single precision for float32 sources, double
// precision otherwise, each operation rounded on its own.
void jitter(const cv::Mat& src, cv::Mat& dst, double scale, double shift);

// In the box `dst`: every pixel where `keep` is 0 takes the patch's pixel;
// where it is non-zero the pixel stays.
void paste_where(cv::Mat& dst, const cv::Mat& patch, const cv::Mat& keep);

// mask[alpha == 0] = value, for a same-sized single-channel alpha of any type.
void set_where_transparent(cv::Mat& mask, const cv::Mat& alpha, uint8_t value);

// Rows (or columns) of a 0/1 mask holding a label pixel: the first, the last
// and whether there are at least two of them.
struct Extent {
  long long first = 0, last = 0;
  bool two_or_more = false;
};
struct LabelExtents {
  Extent rows, cols;
};
LabelExtents label_extents(const cv::Mat& mask);

// out[mask == 1] = image[mask == 1] over whole images of equal size.
void restore_labels(cv::Mat& out, const cv::Mat& image, const cv::Mat& mask);

}  // namespace tarv::kernels
