// Vertical light gradient: every row of an image brightened or darkened
// by one value of a brightness ramp.
#include "ops/shade.hpp"

namespace {
using namespace tarv::host;
namespace shade = tarv::shade;

// The text is constexpr because its line breaks are counted at compile time to place the
// statements that follow it.
constexpr const char* kDoc =
    "Add a light gradient down the height of the given image.\n"
    "\n"
    "    Parameters\n"
    "    ----------\n"
    "    image : numpy.ndarray\n"
    "        The image: (height, width, channel) for RGB or RGBA data, or\n"
    "        (height, width) for grey data.\n"
    "    prob : float\n"
    "        The probability of adding the gradient.\n"
    "    light_scale : int, float, tuple or None\n"
    "        The light scale: a number, or a tuple of the two ends of the ramp.\n"
    "        None picks a random value related to the mean of the image's pixels.\n"
    "    space_type : int\n"
    "        The light space, LIGHT_LINEAR or LIGHT_LOG of tarv.core.TarV.\n"
    "\n"
    "    Returns\n"
    "    -------\n"
    "    numpy.ndarray\n"
    "        A new image of the input's shape and dtype with the gradient added,\n"
    "        clipped to 0..255; the input itself when no gradient is added.\n"
    "\n"
    "    Notes\n"
    "    -----\n"
    "    LIGHT_LINEAR gives the smoother gradient; LIGHT_LOG gives one that is\n"
    "    sharper at one end.\n"
    "\n"
    "    Examples\n"
    "    --------\n"
    "    >>> import cv2\n"
    "    >>> import tarv\n"
    "    >>> image = cv2.imread(\"street.jpg\")\n"
    "    >>> image = tarv.plumb_shade(image, 0.8, (-100,50), tarv.LIGHT_LINEAR)\n"
    "    ";

// Counts line breaks, not lines: text after the last break adds nothing, so the closing indent of
// the docstring is not counted.
constexpr int lines_in(const char* text) {
  int n = 0;
  for (; *text; ++text) n += *text == '\n';
  return n;
}

// The function's definition line; its statements follow its docstring.
constexpr int kDef = 39;
constexpr int kBody = kDef + 1 + lines_in(kDoc) + 1;

constexpr shade::DoLines kDoLines{
    .gate = 16, .dtype = 17, .length = 18, .ramp = 19, .dims = 20, .channels = 21, .expand = 22,
    .repeat = 23, .expand_again = 24, .add_colour = 0, .grey_test = 25, .grey = 26, .wrong = 28,
    .add = 29, .clip_low = 30, .clip_high = 31, .cast = 32, .alpha_test = 33, .alpha = 34};

// Seven statements in a row, from 73 for the mean to 79 for the final call. They are offsets from
// kBody so that they follow the docstring's length.
constexpr shade::OperationLines kOperationLines{
    .mean = kBody, .linear_test = kBody + 1, .linear_draw = kBody + 2, .log_test = kBody + 3,
    .log_draw = kBody + 4, .build = kBody + 5, .apply = kBody + 6};

PyObject* init(Call& c) { return shade::construct(c); }
// The axis passed here is what makes the gradient vertical; the work itself is done by the shared
// shade code.
PyObject* apply(Call& c) { return shade::apply(c, shade::Axis::Height, kDoLines); }
// The class is named by a string, which must stay equal to the name registered in the module table
// at the end.
PyObject* plumb_shade(Call& c) { return shade::operation(c, "VerticalLight", kOperationLines); }

// space_type comes before light_scale here, while plumb_shade takes them the other way round. The
// defaults differ as well: 50 here, None there.
const FunctionDef kInit{
    "__init__", 10, nullptr,
    {{"self"}, {"prob", 0.5}, {"space_type", Global{"LIGHT_LINEAR"}}, {"light_scale", 50}},
    {},
    init};

const FunctionDef kDo{"do", 15, nullptr, {{"self"}, {"image"}}, {"d_type", "h", "x", "c", "weight", "result"}, apply};

const FunctionDef kPlumbShade{
    "plumb_shade", kDef, kDoc,
    {{"image"}, {"prob", 0.5}, {"light_scale", None}, {"space_type", Global{"LIGHT_LINEAR"}}},
    {"MEAN", "v_light"},
    plumb_shade};
}  // namespace

// The star import precedes the class and the function because both have LIGHT_LINEAR as a default.
// The line given for int follows kBody, as that use lies in the function's body.
TARV_MODULE(plumb_shade, "tarv.core.plumb_shade",
            "Vertical light gradient.\n\nCore function: plumb_shade\n",
            {{"object", 9}, {"len", 20}, {"Exception", 28}, {"int", kBody}},
            {Import{"random", 5}, StarImport{"..utils.shade_ramp", 6},
             Class{"VerticalLight", {"object"}, {&kInit, &kDo}, 9}, Def{kPlumbShade}})
