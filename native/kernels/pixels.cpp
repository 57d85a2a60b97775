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
struct Jitterer {
  using C = std::conditional_t<std::is_same_v<S, float>, float, double>;
  C s, b;
  T operator()(S in) const {
    C v = static_cast<C>(in) * s;
    v = v + b;
    // np.clip keeps NaN.
    if (v < C(0)) v = C(0);
    if (v > C(255)) v = C(255);
    return cast_from<T>(v);
  }
};

template <class S, class T>
void jitter_typed(const cv::Mat& src, cv::Mat& dst, double scale, double shift) {
  using J = Jitterer<S, T>;
  const J f{static_cast<typename J::C>(scale), static_cast<typename J::C>(shift)};
  const int sc = src.channels(), dc = dst.channels();
  // 8-bit sources take every value from a table of the 256 results; 16-bit
  // ones too when the patch has more elements than the table.
  constexpr bool small_type = sizeof(S) <= 2 && std::is_integral_v<S>;
  std::vector<T> table;
  if constexpr (small_type) {
    const size_t values = size_t(1) << (8 * sizeof(S));
    if (sizeof(S) == 1 || static_cast<size_t>(dst.total()) * dc > values) {
      table.resize(values);
      for (size_t i = 0; i < values; ++i) table[i] = f(static_cast<S>(i));
    }
  }
  for (int y = 0; y < dst.rows; ++y) {
    const S* in = src.ptr<S>(y);
    T* out = dst.ptr<T>(y);
    if constexpr (small_type) {
      if (!table.empty()) {
        using U = std::make_unsigned_t<S>;
        const T* t = table.data();
        if (sc == dc) {
          for (int i = 0, n = dst.cols * dc; i < n; ++i) out[i] = t[static_cast<U>(in[i])];
        } else {
          for (int x = 0; x < dst.cols; ++x, in += sc, out += dc)
            for (int k = 0; k < dc; ++k) out[k] = t[static_cast<U>(in[k])];
        }
        continue;
      }
    }
    for (int x = 0; x < dst.cols; ++x, in += sc, out += dc)
      for (int k = 0; k < dc; ++k) out[k] = f(in[k]);
  }
}

template <size_t N>
void paste_pixels(cv::Mat& dst, const cv::Mat& patch, const cv::Mat& keep) {
  for (int y = 0; y < dst.rows; ++y) {
    uchar* out = dst.ptr(y);
    const uchar* in = patch.ptr(y);
    const uchar* k = keep.ptr(y);
    for (int x = 0; x < dst.cols; ++x)
      if (!k[x]) std::memcpy(out + x * N, in + x * N, N);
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
  switch (dst.elemSize()) {
    case 1: return paste_pixels<1>(dst, patch, keep);
    case 2: return paste_pixels<2>(dst, patch, keep);
    case 3: return paste_pixels<3>(dst, patch, keep);
    case 4: return paste_pixels<4>(dst, patch, keep);
    case 6: return paste_pixels<6>(dst, patch, keep);
    case 8: return paste_pixels<8>(dst, patch, keep);
    default: break;
  }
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

namespace {

// First and last non-zero entry of a vector of per-row or per-column flags.
Extent extent_of(const std::vector<uchar>& any) {
  Extent e;
  long long count = 0;
  for (size_t i = 0; i < any.size(); ++i) {
    if (!any[i]) continue;
    if (count++ == 0) e.first = static_cast<long long>(i);
    e.last = static_cast<long long>(i);
  }
  e.two_or_more = count >= 2;
  return e;
}

}  // namespace

LabelExtents label_extents(const cv::Mat& mask) {
  CV_Assert(mask.type() == CV_8UC1);
  std::vector<uchar> rows(static_cast<size_t>(mask.rows), 0), cols(static_cast<size_t>(mask.cols), 0);
  uchar* any_col = cols.data();
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr(y);
    uchar any = 0;
    for (int x = 0; x < mask.cols; ++x) {
      any_col[x] |= m[x];
      any |= m[x];
    }
    rows[static_cast<size_t>(y)] = any;
  }
  return {extent_of(rows), extent_of(cols)};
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
