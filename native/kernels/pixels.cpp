#include "kernels/pixels.hpp"

#include <cmath>
#include <cstring>
#include <vector>
#include <type_traits>

namespace tarv::kernels {

namespace {

template <class T, class C>
inline T cast_from(C x) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(x);
  } else {
    // Values lie in [0, 255] after the clip; NaN (float sources only) gives 0.
    return x == x ? static_cast<T>(x) : T(0);
  }
}

template <class S, class T>
void jitter_typed(const cv::Mat& src, cv::Mat& dst, double scale, double shift) {
  using C = std::conditional_t<std::is_same_v<S, float>, float, double>;
  const C s = static_cast<C>(scale), b = static_cast<C>(shift);
  const int sc = src.channels(), dc = dst.channels();
  for (int y = 0; y < dst.rows; ++y) {
    const S* in = src.ptr<S>(y);
    T* out = dst.ptr<T>(y);
    for (int x = 0; x < dst.cols; ++x, in += sc, out += dc) {
      for (int k = 0; k < dc; ++k) {
        C v = static_cast<C>(in[k]) * s;
        v = v + b;
        // np.clip keeps NaN.
        if (v < C(0)) v = C(0);
        if (v > C(255)) v = C(255);
        out[k] = cast_from<T>(v);
      }
    }
  }
}

}  // namespace

void jitter(const cv::Mat& src, cv::Mat& dst, double scale, double shift) {
  CV_Assert(src.rows == dst.rows && src.cols == dst.cols && src.channels() >= dst.channels());
  visit_depth(src.depth(), [&]<class S>() {
    visit_depth(dst.depth(), [&]<class T>() { jitter_typed<S, T>(src, dst, scale, shift); });
  });
}

void paste_where(cv::Mat& dst, const cv::Mat& patch, const cv::Mat& keep) {
  CV_Assert(dst.size() == patch.size() && dst.type() == patch.type() && keep.size() == dst.size() &&
            keep.type() == CV_8UC1);
  const size_t pixel = dst.elemSize();
  for (int y = 0; y < dst.rows; ++y) {
    uchar* out = dst.ptr(y);
    const uchar* in = patch.ptr(y);
    const uchar* k = keep.ptr(y);
    for (int x = 0; x < dst.cols; ++x)
      if (!k[x]) std::memcpy(out + x * pixel, in + x * pixel, pixel);
  }
}

void set_where_transparent(cv::Mat& mask, const cv::Mat& alpha, uint8_t value) {
  CV_Assert(mask.size() == alpha.size() && mask.type() == CV_8UC1 && alpha.channels() == 1);
  visit_depth(alpha.depth(), [&]<class A>() {
    for (int y = 0; y < mask.rows; ++y) {
      uchar* m = mask.ptr(y);
      const A* a = alpha.ptr<A>(y);
      for (int x = 0; x < mask.cols; ++x)
        if (a[x] == A(0)) m[x] = value;
    }
  });
}

Extent label_rows(const cv::Mat& mask) {
  Extent e;
  long long count = 0;
  for (int y = 0; y < mask.rows; ++y) {
    if (cv::countNonZero(mask.row(y)) == 0) continue;
    if (count++ == 0) e.first = y;
    e.last = y;
  }
  e.two_or_more = count >= 2;
  return e;
}

Extent label_cols(const cv::Mat& mask) {
  Extent e;
  std::vector<uchar> any(static_cast<size_t>(mask.cols), 0);
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr(y);
    for (int x = 0; x < mask.cols; ++x) any[static_cast<size_t>(x)] |= m[x];
  }
  long long count = 0;
  for (int x = 0; x < mask.cols; ++x) {
    if (!any[static_cast<size_t>(x)]) continue;
    if (count++ == 0) e.first = x;
    e.last = x;
  }
  e.two_or_more = count >= 2;
  return e;
}

void restore_labels(cv::Mat& out, const cv::Mat& image, const cv::Mat& mask) {
  CV_Assert(out.size() == image.size() && out.type() == image.type() && mask.size() == out.size());
  const size_t pixel = out.elemSize();
  for (int y = 0; y < out.rows; ++y) {
    uchar* o = out.ptr(y);
    const uchar* in = image.ptr(y);
    const uchar* m = mask.ptr(y);
    for (int x = 0; x < out.cols; ++x)
      if (m[x]) std::memcpy(o + x * pixel, in + x * pixel, pixel);
  }
}

}  // namespace tarv::kernels
