// Stages that the noise and night modules share: telling when NumPy's own
// arithmetic may be done natively, and the additive Gaussian grain (image
// scaled to 0..1, normal noise added, scaled back, clipped and cast to 8
// bits) that both the "gauss" noise kind and the night grain apply.
#pragma once

#include <optional>

#include "bridge/draw.hpp"
#include "bridge/numpy.hpp"

namespace tarv::noise {

using host::Call;
using host::Ref;

// Whether the module's `np` is NumPy itself, so that the whole-array steps it
// would run may be computed natively with NumPy's own results. When a caller
// has rebound `np`, the steps go through the object it holds.
bool numpy_itself(Call& c);

// The view of an exact ndarray (no subclass) whose element type the kernels
// read (kernels::noise_source), with between min_nd and max_nd axes.
std::optional<View> source_view(PyObject* o, int min_nd, int max_nd);

// A float64 array of exactly the given shape (the draws of NumPy's
// generator), as a view; nullopt for anything else.
std::optional<View> float64_of_shape(PyObject* o, const View& like);

// np.uint8(noisy), fetching np.uint8 first.
Ref to_uint8(Call& c, PyObject* noisy);
// np.clip(x, a_min=0, a_max=255) and np.clip(x, 0, 255).
Ref clip_keywords(Call& c, PyObject* x);
Ref clip_positional(Call& c, PyObject* x);

// The source lines of the grain's statements in the calling module.
struct GrainLines {
  int scale;    // image = image / 255.
  int unpack;   // row, col, ch = image.shape
  int draw;     // gauss = np.random.normal(mean, sigma, (row, col, ch))
  int reshape;  // gauss = gauss.reshape(row, col, ch), or 0 where there is none
  int add;      // noisy = image + gauss
  int clip;     // noisy = np.clip(noisy * 255., a_min=0, a_max=255)
  int cast;     // return np.uint8(noisy)
};

// The additive grain of `image`, with the standard deviation that `sigma`
// gives (it runs between the unpacking and the draw: the statements that
// set mean, var and sigma, with their own lines). Returns the new uint8
// array (row, col, ch).
Ref additive_grain(Call& c, PyObject* image, const GrainLines& lines, Ref (*sigma)(Call&));

// The opening statements of the self-tests, from `line` on, one a line:
//   from matplotlib import cbook
//   test_img_path = str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False))
//   image = cv2.imdecode(np.fromfile(test_img_path, np.uint8), 1)
//   print(image.shape)
// (matplotlib's sample photograph, read as raw bytes and decoded in colour).
void load_sample_picture(Call& c, int line);

}  // namespace tarv::noise
