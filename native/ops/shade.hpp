// The light gradients that `lateral_shade` (across the width) and
// `plumb_shade` (down the height) share: the gradient object's constructor
// and `do`, and the module function that resolves a light scale, builds one
// object and applies it.
#pragma once

#include "host/module.hpp"

namespace tarv::shade {

using host::Call;

// The image axis the ramp runs along: its values go to columns (Width) or to
// rows (Height).
enum class Axis { Width, Height };

// Source lines of the statements of `do`, for the traceback of an escaping
// error.
struct DoLines {
  int gate, dtype, length, ramp, dims, channels, expand, repeat;
  int expand_again;  // Height: the colour weight's row axis
  int add_colour;    // Width: the sum inside the colour branch
  int grey_test;
  int grey;          // Width: the sum of a grey image; Height: its weight
  int wrong;
  int add;           // Height: the one sum after the branches
  int clip_low, clip_high, cast, alpha_test, alpha;
};

// Source lines of the module function's statements.
struct OperationLines {
  int mean, linear_test, linear_draw, log_test, log_draw, build, apply;
};

// __init__(self, prob, space_type, light_scale): stores the three settings.
PyObject* construct(Call& c);

// do(self, image)
PyObject* apply(Call& c, Axis axis, const DoLines& at);

// lateral_shade / plumb_shade (image, prob, light_scale, space_type), building
// an object of the module's class `class_name`.
PyObject* operation(Call& c, const char* class_name, const OperationLines& at);

}  // namespace tarv::shade
