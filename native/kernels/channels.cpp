/*
 * Lists from-to channel pairs for one cv::mixChannels call and, when dst has channels left over,
 * makes a second call that fills them from a constant one-channel image.
 */
#include "kernels/channels.hpp"

#include <limits>
#include <vector>

namespace tarv::kernels {

namespace {

// Floating-point depths reach the default, so full is 1.0 there.
double full_value(int depth) {
  switch (depth) {
    case CV_8U: return std::numeric_limits<uint8_t>::max();
    case CV_8S: return std::numeric_limits<int8_t>::max();
    case CV_16U: return std::numeric_limits<uint16_t>::max();
    case CV_16S: return std::numeric_limits<int16_t>::max();
    case CV_32S: return std::numeric_limits<int32_t>::max();
    default: return 1.0;
  }
}

}  // namespace

void match_channels(const cv::Mat& src, cv::Mat& dst) {
  CV_Assert(src.size() == dst.size() && src.depth() == dst.depth());
  if (src.empty() || dst.empty()) return;
  const int from = src.channels(), to = dst.channels();
  std::vector<int> pairs;
  // From 4 to 3 channels this is 3; from 1 to 4 it is 4, every pair reading channel 0; from 3 to 4
  // it is 3, leaving channel 3 to the fill.
  int copied = from >= to ? to : from == 1 ? to : from;
  for (int ch = 0; ch < copied; ++ch) {
    pairs.push_back(from == 1 ? 0 : ch);
    pairs.push_back(ch);
  }
  cv::mixChannels(&src, 1, &dst, 1, pairs.data(), pairs.size() / 2);
  if (copied < to) {
    std::vector<int> fill_pairs;
    cv::Mat full(dst.size(), CV_MAKETYPE(dst.depth(), 1), cv::Scalar(full_value(dst.depth())));
    for (int ch = copied; ch < to; ++ch) {
      fill_pairs.push_back(0);
      fill_pairs.push_back(ch);
    }
    cv::mixChannels(&full, 1, &dst, 1, fill_pairs.data(), fill_pairs.size() / 2);
  }
}

}  // namespace tarv::kernels
