// Stages that the patch grafts (and, for image sources, the watermark) share:
// the label-key check, the label region mask, image-source resolution, the
// patch with its brightness jitter, the label box, the placements both
// grafts draw alike, and seamless cloning.
#pragma once

#include <algorithm>
#include <initializer_list>

#include "bridge/cv2.hpp"
#include "bridge/draw.hpp"

namespace tarv::graft {

using host::Call;
using host::Ref;

inline constexpr const char* kWrongFitMethod = "Wrong fit_method value. See tarv.core.TarV for parameters.";
inline constexpr const char* kWrongCoverPosition =
    "Wrong cover_position value. See tarv.core.TarV for parameters.";
inline constexpr const char* kWrongSourceType =
    "Wrong other_img type, it should be one of str picture path, str folder path which contaions "
    "'*.[extension]', list picture path or numpy ndarray.";

// Raises Exception("No type of label is found, ...") unless the record has a
// "mask" or a "keypoints" key.
void require_labels(PyObject* data);

// The record's "image" as an array (TypeError otherwise).
PyArrayObject* image_array(PyObject* image);

// The image with its elements in the machine's byte order: itself, or a copy
// when they are stored the other way round (the kernels read native elements).
Ref native_order(PyArrayObject* image);
// `result` in the caller's element type again (byte-swapped when the image was).
Ref caller_type(Ref result, PyArrayObject* image);

// The label region mask: 1 on label pixels, 0 elsewhere (uint8, H x W).
struct Labels {
  np::Array mask;
  long long H = 0, W = 0;
};
// From the class mask (elements equal to bg_mask are background), or from
// the polygons through `outline_raster` when the record has no "mask".
Labels label_mask(Call& c, PyObject* data, PyObject* bg_mask);

// An image source resolved to its picture, and its transparency channel
// (a view of a four-channel picture's last channel) or None.
struct Source {
  Ref picture;
  Ref alpha;
};
// The grafts take the alpha of any picture whose last axis has length 4
// (a 2-D picture of width 4 then fails to index); the watermark only that of
// a three-axis picture.
enum class Alpha { LastAxis, ThreeAxes };
Source resolve_source(Call& c, PyObject* image_source, const char* wrong_type_message,
                      Alpha rule = Alpha::LastAxis);

// The patch: jittered, clipped and cast to the image's element type.
struct Patch {
  np::Array pixels;     // rows x cols may be smaller than h x w at the image border
  long long h = 0, w = 0;
  bool three_d = true;  // false for a patch cut from a grey (2-D) image
  Ref alpha;            // the source's transparency channel, or None
};
// Cut from the image (image_source None) or made from an image source
// scaled by `span_fit`, with the draws in their order.
Patch make_patch(Call& c, PyObject* image, const Labels& labels, PyObject* size_ratio,
                 PyObject* image_source);

// First and last label row and column, each axis falling back to [0, H]
// ([0, W]) when it has fewer than two label rows (columns).
struct LabelBox {
  long long r0, rL, c0, cL;
};
LabelBox label_box(const Labels& labels);

struct Corner {
  long long w_cover, h_cover;
};
// Across one side of the label box (left/right or top/bottom).
Corner across_edge(Call& c, const Labels& labels, long long h, long long w);
// Anywhere inside the image.
Corner anywhere(Call& c, const Labels& labels, long long h, long long w);

// random.randint(lo, hi) as a C integer.
long long randint(Call& c, long long lo, long long hi);

// cv2.resize(alpha, (w, h)): the transparency channel at the patch's size.
np::Array resize_alpha(Call& c, const Ref& alpha, long long h, long long w);

// `fit_method`, with FIT_RANDOM replaced by random.randint(1, 4).
Ref resolve_fit_method(Call& c, PyObject* fit_method);
// The seamless-clone flag that `fit_method` selects, or -1 when it matches
// none of FIT_NORMAL, FIT_MIX and FIT_MONO.
int clone_flag(Call& c, PyObject* fit_method);

// A box of an image: top-left corner and size.
struct Box {
  long long top = 0, left = 0, h = 0, w = 0;
};

// cv2.seamlessClone(patch, image, mask, (x, y), flag): a new array. The patch
// and image must be 8-bit three-channel arrays (cv2.error otherwise: other
// inputs can break the clone itself). When cv2 refuses to clone a region for
// its shape (thin strips, boxes of a few rows or columns: which shapes fail
// depends on the release) and the mask is an 8-bit mask of the patch's size
// whose box lies inside the image, the patch is copied into the box wherever
// the mask is set instead.
Ref seamless_clone(Call& c, PyObject* patch, PyArrayObject* image, PyObject* mask, long long x,
                   long long y, int flag, const Box& box);

// Raises ValueError unless a box of h x w at (top, left) lies inside an image
// of H x W (a patch larger than the image can be placed partly outside it).
void require_inside(long long top, long long left, long long h, long long w, long long H, long long W,
                    const char* what);

// Raises NumPy's error for operands of shapes a and b that do not broadcast.
[[noreturn]] void broadcast_error(std::initializer_list<npy_intp> a, std::initializer_list<npy_intp> b);

}  // namespace tarv::graft
