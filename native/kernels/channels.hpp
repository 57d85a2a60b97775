// Channel-count matching of a picture to an image.
#pragma once

#include <opencv2/core.hpp>

namespace tarv::kernels {

// Writes `src` into `dst` (same size and depth) with dst's channel count:
// the first channels of src when it has at least as many; one channel
// repeated into all of them; otherwise src's channels followed by channels
// at the full value of the type (opaque, where the extra channel is alpha).
void match_channels(const cv::Mat& src, cv::Mat& dst);

}  // namespace tarv::kernels
