"""The light gradients: the brightness ramp of tarv.utils.shade_ramp, the
classes HorizontalLight and VerticalLight, and the operations lateral_shade
and plumb_shade.

Ramps, pixels, dtypes, memory layouts, warnings, errors and the `random`
generator's state are compared exactly with the plain NumPy rendering in
render_light.py.
"""
import math
import random
import types
import warnings

import cv2
import numpy as np
import pytest
from matplotlib import cbook

import render_light as R
import tarv.core.lateral_shade as lateral
import tarv.core.plumb_shade as plumb
import tarv.utils.shade_ramp as ramp_module
from conftest import package_entries
from tarv.core import TarV
from tarv.core.lateral_shade import HorizontalLight, lateral_shade
from tarv.core.plumb_shade import VerticalLight, plumb_shade
from tarv.utils.shade_ramp import light_space_process

LINEAR, LOG = TarV.LIGHT_LINEAR, TarV.LIGHT_LOG
CLASSES = [(HorizontalLight, R.HorizontalLight), (VerticalLight, R.VerticalLight)]
OPERATIONS = [(lateral_shade, R.lateral_shade), (plumb_shade, R.plumb_shade)]
MODULES = [(lateral, "HorizontalLight", "lateral_shade"), (plumb, "VerticalLight", "plumb_shade")]

pytestmark = pytest.mark.usefixtures("seeded")


class FloatScale(float):
    pass


class IntScale(int):
    pass


class Sub(np.ndarray):
    pass


@pytest.fixture(scope="module")
def photo():
    """matplotlib's Grace Hopper photograph, small (BGR uint8)."""
    image = cv2.imread(str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)))
    return cv2.resize(image, (96, 112), interpolation=cv2.INTER_AREA)


def outcome(fn, seed, *args, **kwargs):
    """(result, error, warning texts, the generator's state after the call)."""
    random.seed(seed)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result, error = fn(*args, **kwargs), None
        except Exception as e:  # noqa: BLE001 - compared by the caller
            result, error = None, e
    return result, error, [str(w.message) for w in caught], random.getstate()


def same_array(a, b):
    """Equal type, dtype, shape, memory layout and element bits."""
    if type(a) is not type(b) or a.strides != b.strides:
        return False
    return same_values(a, b)


def same_values(a, b):
    """Equal dtype, shape and element bits (NaN payloads and the sign of zero
    included)."""
    if a.dtype != b.dtype or a.shape != b.shape:
        return False
    if a.dtype == np.longdouble or a.dtype.kind == "c":
        nan = np.isnan(a)
        if not np.array_equal(nan, np.isnan(b)):
            return False
        # Their padding bytes mean nothing: values, NaN places and signs.
        a, b = np.where(nan, 0, a), np.where(nan, 0, b)
        return np.array_equal(a, b) and np.array_equal(np.signbit(a.real), np.signbit(b.real))
    return np.array_equal(np.ascontiguousarray(a).view(np.uint8), np.ascontiguousarray(b).view(np.uint8))


def assert_matches(native, rendering, seed, image, *args, **kwargs):
    """The native call and its rendering agree on everything observable."""
    before = np.array(image, copy=True) if isinstance(image, np.ndarray) else None
    got = outcome(native, seed, image, *args, **kwargs)
    want = outcome(rendering, seed, image, *args, **kwargs)
    assert type(got[1]) is type(want[1]), (got[1], want[1])
    assert str(got[1]) == str(want[1])
    if want[1] is None:
        if want[0] is image:
            assert got[0] is image
        else:
            assert got[0] is not image and same_array(got[0], want[0])
    assert got[2] == want[2], "different warnings"
    assert got[3] == want[3], "different draws"
    if before is not None:
        assert same_values(np.asarray(image), before), "the input changed"
    return got


def layouts(a):
    """The same values in memory laid out in different ways."""
    yield a
    yield np.asfortranarray(a)
    yield a[::-1]
    yield a[:, ::-1]
    yield a[::2, 1::2]
    yield np.swapaxes(np.ascontiguousarray(np.swapaxes(a, 0, 1)), 0, 1)
    if a.ndim == 3:
        yield a[:, :, ::-1]
        yield np.moveaxis(np.ascontiguousarray(np.moveaxis(a, 2, 0)), 0, 2)
    shifted = np.empty(a.nbytes + 1, np.uint8)[1:].view(a.dtype).reshape(a.shape)  # misaligned
    shifted[...] = a
    yield shifted
    frozen = a.copy()
    frozen.flags.writeable = False
    yield frozen


# ---- the brightness ramp --------------------------------------------------------------

WORKED = [
    (LINEAR, 50, [-50, -25, 0, 25, 50]),
    (LINEAR, -50, [50, 25, 0, -25, -50]),
    (LOG, 50, [0.00012246, 0.011066, 1, 90.367, 8166.3]),
    (LOG, -50, [8166.3, 90.367, 1, 0.011066, 0.00012246]),
    (LOG, 2, [0.20270, 0.45022, 1, 2.2211, 4.9334]),
    (LOG, 0.5, [-0.20270, -0.45022, -1, -2.2211, -4.9334]),
    (LOG, -0.5, [-4.9334, -2.2211, -1, -0.45022, -0.20270]),
    (LOG, 1, [1, 1, 1, 1, 1]),
    (LOG, -1, [-1, -1, -1, -1, -1]),
    (LINEAR, (-10, 30), [-10, 0, 10, 20, 30]),
    (LOG, (0, 2), [1, 3.1623, 10, 31.623, 100]),
]


@pytest.mark.parametrize("space_type, light_scale, expected", WORKED)
def test_worked_ramps(space_type, light_scale, expected):
    x = light_space_process(space_type, light_scale, 5)
    assert x.dtype == np.float64
    assert [float("%.5g" % v) for v in x] == expected


RAMP_SCALES = [50, -50, 2, 0.5, -0.5, 1, -1, 1.0, -1.0, 0.3, -3.7, 1e-300, True, 10 ** 3,
               np.float64(7.5), np.float64(-0.2), FloatScale(3.0), IntScale(-4), float("nan"),
               (-10, 30), [0, 2, 99], (0.5, -0.5), [np.float32(-3), np.float32(5)], (3, 3)]


@pytest.mark.parametrize("space_type", [LINEAR, LOG, 1.0, True, 2.0, np.int64(2)])
@pytest.mark.parametrize("length", [0, 1, 2, 5, 640])
def test_ramp_matches_numpy(space_type, length):
    for light_scale in RAMP_SCALES:
        got = outcome(light_space_process, 0, space_type, light_scale, length)
        want = outcome(R.light_space_process, 0, space_type, light_scale, length)
        assert got[1] is None and want[1] is None
        assert same_array(got[0], want[0]), light_scale
        # The reversed rows hand back a reversed view of a fresh array.
        assert (got[0].base is None) == (want[0].base is None)
        assert got[2] == want[2]


@pytest.mark.parametrize("zero", [0, False, 0.0, -0.0, np.float64(0.0), np.float64(-0.0), IntScale(0)])
@pytest.mark.parametrize("length", [0, 1, 7])
def test_zero_scale_in_the_log_space_is_a_neutral_ramp(zero, length):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        x = light_space_process(LOG, zero, length)
    assert x.dtype == np.float64 and x.shape == (length,)
    assert np.all(x == 0) and np.all(np.isfinite(x))


@pytest.mark.parametrize("length", [-1, 2.5, np.int64(3), None])
def test_zero_scale_hands_its_length_to_numpy(length):
    got = outcome(light_space_process, 0, LOG, 0.0, length)
    want = outcome(np.linspace, 0, 0.0, 0.0, length)
    assert type(got[1]) is type(want[1]) and str(got[1]) == str(want[1])
    assert want[1] is not None or same_array(got[0], want[0])
    assert got[2] == want[2]


NO_SPACE = R.NO_LIGHT_SPACE
REFUSALS = [
    # space_type, light_scale, message
    (LINEAR, None, R.WRONG_SCALE_TYPE),
    (LOG, "5", R.WRONG_SCALE_TYPE),
    (LINEAR, np.int64(5), R.WRONG_SCALE_TYPE),
    (LINEAR, np.float32(1.0), R.WRONG_SCALE_TYPE),
    (LOG, np.array(2.0), R.WRONG_SCALE_TYPE),
    (LINEAR, 1 + 2j, R.WRONG_SCALE_TYPE),
    (3, None, R.WRONG_SCALE_TYPE),  # the type is tested first
    (0, 5, NO_SPACE),
    (3, 5.0, NO_SPACE),
    ("1", 5, NO_SPACE),
    (None, True, NO_SPACE),
    (3, (1,), R.BAD_LENGTH),  # the length before the light space
    (LINEAR, [], R.BAD_LENGTH),
    (LOG, (7,), R.BAD_LENGTH),
    (0, (1, 2), NO_SPACE),
    (3, [1, 2, 3], NO_SPACE),
]


@pytest.mark.parametrize("space_type, light_scale, message", REFUSALS)
def test_refusals(space_type, light_scale, message):
    with pytest.raises(Exception) as info:
        light_space_process(space_type, light_scale, 4)
    assert type(info.value) is Exception and info.value.args == (message,)
    line = {R.WRONG_SCALE_TYPE: 32, NO_SPACE: 21 if not isinstance(light_scale, (tuple, list)) else 30,
            R.BAD_LENGTH: 24}[message]
    assert package_entries(info.value) == [
        ("tarv.utils.shade_ramp.light_space_process", line, "tarv/utils/shade_ramp.py")]


@pytest.mark.parametrize("args", [(LINEAR, ("a", "b"), 3), (LINEAR, 5, -2), (LOG, (0, 1), 2.5),
                                  (LOG, 10 ** 400, 3), (LOG, -(10 ** 400), 3)])
def test_what_numpy_or_the_host_refuses_propagates(args):
    got = outcome(light_space_process, 0, *args)
    want = outcome(R.light_space_process, 0, *args)
    assert type(got[1]) is type(want[1]) and str(got[1]) == str(want[1])
    assert want[1] is not None or same_array(got[0], want[0])
    assert got[2] == want[2]


def test_ramp_binding_and_module_names(monkeypatch):
    with pytest.raises(TypeError, match=r"^light_space_process\(\) takes exactly 3 positional arguments \(2 given\)$"):
        light_space_process(1, 2)
    x = light_space_process(length=3, light_scale=1, space_type=LINEAR)
    assert list(x) == [-1.0, 0.0, 1.0]
    assert light_space_process.__defaults__ is None and light_space_process.__doc__ is None
    # The light-space constants are looked up at each call.
    monkeypatch.setattr(ramp_module, "LIGHT_LINEAR", 7)
    assert list(light_space_process(7, 1, 3)) == [-1.0, 0.0, 1.0]
    with pytest.raises(Exception, match="Light space type is not specified"):
        light_space_process(1, 1, 3)


# ---- what the module bodies bind ---------------------------------------------------------

TARV_NAMES = {k for k in vars(TarV) if not k.startswith("_")}


def public(module):
    return {k for k in vars(module) if not k.startswith("_")}


def test_star_imports_hand_on_numpy_the_constants_and_the_ramp():
    assert len(TARV_NAMES) == 25
    assert public(ramp_module) == TARV_NAMES | {"np", "light_space_process"}
    for module, cls, fn in MODULES:
        assert public(module) == TARV_NAMES | {"np", "light_space_process", "random", cls, fn}
        assert module.np is np and module.random is random
        assert module.light_space_process is light_space_process
        assert all(getattr(module, k) is getattr(TarV, k) for k in TARV_NAMES)


@pytest.mark.parametrize("module, cls_name, fn_name", MODULES)
def test_class_and_function_objects(module, cls_name, fn_name, monkeypatch):
    cls, fn = getattr(module, cls_name), getattr(module, fn_name)
    assert type(cls) is type and cls.__bases__ == (object,)
    assert cls.__module__ == module.__name__ and cls.__qualname__ == cls.__name__ == cls_name
    assert cls.__doc__ is None
    assert [k for k in vars(cls) if not k.startswith("__") or k == "__init__"] == ["__init__", "do"]
    for name in ("__init__", "do"):
        method = vars(cls)[name]
        assert method.__qualname__ == "%s.%s" % (cls_name, name)
        assert method.__module__ == module.__name__ and method.__doc__ is None
    assert cls.__init__.__defaults__ == (0.5, 1, 50) and cls.__init__.__kwdefaults__ is None
    assert cls.do.__defaults__ is None
    assert fn.__defaults__ == (0.5, None, 1) and fn.__module__ == module.__name__
    assert cls.__init__.__defaults__[1] is TarV.LIGHT_LINEAR and fn.__defaults__[2] is TarV.LIGHT_LINEAR
    # Defaults stay those bound at load.
    monkeypatch.setattr(module, "LIGHT_LINEAR", 9)
    assert cls.__init__.__defaults__ == (0.5, 1, 50) and fn.__defaults__ == (0.5, None, 1)
    assert cls().space_type == 1


@pytest.mark.parametrize("module, cls_name, fn_name", MODULES)
def test_documentation(module, cls_name, fn_name):
    fn = getattr(module, fn_name)
    assert "Core function: %s" % fn_name in module.__doc__.splitlines()
    summary = fn.__doc__.splitlines()[0]
    assert summary.startswith("Add a light gradient") and ("width" in summary) == (fn is lateral_shade)
    assert "tarv.%s(image, 0.8, " % fn_name in fn.__doc__
    assert module.__test__ == {"%s (line %d)" % (fn_name, fn.__code__.co_firstlineno): fn.__doc__}


# ---- the classes -----------------------------------------------------------------------------


@pytest.mark.parametrize("cls", [HorizontalLight, VerticalLight])
def test_constructor_stores_the_settings_unchecked(cls):
    assert vars(cls()) == {"prob": 0.5, "space_type": 1, "light_scale": 50}
    assert list(vars(cls(0.7, 2, (1, 2)))) == ["prob", "space_type", "light_scale"]
    odd = object()
    light = cls(light_scale=odd, prob="x", space_type=None)
    assert (light.prob, light.space_type, light.light_scale) == ("x", None, odd)


@pytest.mark.parametrize("cls", [HorizontalLight, VerticalLight])
def test_binding_counts_self(cls):
    light, image = cls(1.0), np.zeros((4, 5, 3), np.uint8)
    for call, message in [
        (lambda: cls(1, 2, 3, 4), r"__init__\(\) takes at most 4 positional arguments \(5 given\)"),
        (lambda: cls(bogus=1), r"__init__\(\) got an unexpected keyword argument 'bogus'"),
        (lambda: cls(1, prob=1), r"__init__\(\) got multiple values for keyword argument 'prob'"),
        (lambda: cls.__init__(), r"__init__\(\) takes at least 1 positional argument \(0 given\)"),
        (lambda: light.do(), r"do\(\) takes exactly 2 positional arguments \(1 given\)"),
        (lambda: light.do(image, image), r"do\(\) takes exactly 2 positional arguments \(3 given\)"),
        (lambda: cls.do(image), r"do\(\) takes exactly 2 positional arguments \(1 given\)"),
        (lambda: light.do(picture=image), r"do\(\) takes exactly 2 positional arguments \(1 given\)"),
    ]:
        with pytest.raises(TypeError, match="^%s$" % message):
            call()
    bound = light.do
    assert bound.__self__ is light and bound.__func__ is vars(cls)["do"]
    assert cls.do is vars(cls)["do"]
    assert same_array(cls.do(light, image=image), light.do(image))
    cls.__init__(light, 0.25)
    assert vars(light) == {"prob": 0.25, "space_type": 1, "light_scale": 50}


@pytest.mark.parametrize("cls", [HorizontalLight, VerticalLight])
def test_gate(cls):
    image = np.full((3, 4, 3), 100, np.uint8)
    random.seed(5)
    draw = random.random()
    for prob, acts in [(0, False), (-1, False), (draw, False), (np.nextafter(draw, 2), True),
                       (1.0, True), (True, True)]:
        random.seed(5)
        result = cls(prob).do(image)
        assert (result is not image) == acts, prob
        random.seed(5)
        random.random()
        if not acts:
            assert random.getstate() == outcome(cls(prob).do, 5, image)[3]  # one draw
    # A shut gate hands back whatever it was given, unread.
    thing = object()
    assert cls(0.0).do(thing) is thing
    state = outcome(lambda: None, 3)[3]
    got = outcome(cls("x").do, 3, image)
    assert isinstance(got[1], TypeError) and got[3] != state


DTYPES = [np.uint8, np.int8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.uint64,
          np.float32, np.float64, np.float16, np.bool_, np.longdouble, np.complex128, ">f8", "<u2"]
SHAPES = [(7, 19, 3), (6, 33), (4, 18, 4), (5, 17, 1), (1, 20, 3), (20, 1), (9, 6, 5), (0, 5, 3), (3, 0)]
SCALES = [(LINEAR, 50), (LINEAR, -120), (LINEAR, 0), (LOG, 3), (LOG, -3), (LOG, 0.4), (LOG, -0.4), (LOG, 0),
          (LINEAR, (-10, 300)), (LOG, (0, 2.5)), (LINEAR, 1e300), (LINEAR, (-0.5, 0.5)), (LOG, (-2, 2.41)),
          (LINEAR, (np.float32(-3), np.float32(5))), (LINEAR, (float("nan"), 1)), (LINEAR, (-math.inf, math.inf)),
          (LINEAR, 1.7e308), (LINEAR, (1e291, 1e292))]


@pytest.mark.parametrize("dtype", DTYPES, ids=str)
@pytest.mark.parametrize("classes", CLASSES, ids=["horizontal", "vertical"])
def test_do_matches_rendering(dtype, classes):
    native, rendering = classes
    rng = np.random.default_rng(1)
    for shape in SHAPES:
        values = rng.random(shape) * 600 - 200
        if np.dtype(dtype).kind == "f":
            values.flat[::7] = np.nan
            values.flat[3::11] = -0.0
            values.flat[5::17] = np.inf
            values.flat[6::19] = -np.inf
            values.flat[8::23] = 1.7e308
        with np.errstate(all="ignore"):
            base = values.astype(dtype)
        for image in layouts(base):
            for space_type, light_scale in SCALES:
                assert_matches(native(1.0, space_type, light_scale).do,
                               rendering(1.0, space_type, light_scale).do, 0, image)


@pytest.mark.parametrize("classes", CLASSES, ids=["horizontal", "vertical"])
def test_do_on_the_photograph_and_its_subclass(classes, photo):
    native, rendering = classes
    grey = cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY)
    bgra = cv2.cvtColor(photo, cv2.COLOR_BGR2BGRA)
    for image in [photo, grey, bgra, photo[10:90, 5:77], photo.view(Sub), photo.astype(np.float32) / 3]:
        for space_type, light_scale in SCALES:
            assert_matches(native(1.0, space_type, light_scale).do,
                           rendering(1.0, space_type, light_scale).do, 0, image)


def adversarial_ramp(n=1000):
    """Ramp values at and next to integers and halves, where the sum's rounding decides."""
    rng = np.random.default_rng(3)
    values = [0.0, -0.0, math.inf, -math.inf, 1e300, -1e300, 65791.5, -65792.5, 511.9, -512.0]
    for k in rng.integers(-300, 300, n):
        k = float(k)
        values += [k, np.nextafter(k, -1e9), np.nextafter(k, 1e9), k - 2.0 ** -44, k - 2.0 ** -45,
                   k - 2.0 ** -46, k + 0.5, k - 2.0 ** -53 * 300, k + rng.random()]
    return np.array(values)


@pytest.mark.parametrize("dtype", [np.uint8, np.int8, np.uint16, np.int16])
@pytest.mark.parametrize("classes", CLASSES, ids=["horizontal", "vertical"])
def test_every_small_integer_meets_every_rounding_of_the_sum(dtype, classes, monkeypatch):
    native, rendering = classes
    ramp = adversarial_ramp()
    info = np.iinfo(dtype)
    values = np.arange(info.min, info.max + 1)
    if values.size > 1024:
        values = np.concatenate([values[:300], np.arange(-600, 600), values[-300:]])
        values = np.unique(values[(values >= info.min) & (values <= info.max)])
    values = values.astype(dtype)
    vertical = native is VerticalLight
    # One image value per row (column) and one ramp value per column (row).
    image = np.ascontiguousarray(np.broadcast_to(values[None, :] if vertical else values[:, None],
                                                 (ramp.size, values.size) if vertical else (values.size, ramp.size)))
    fake = lambda space_type, light_scale, length: ramp.copy()  # noqa: E731
    module = plumb if vertical else lateral
    monkeypatch.setattr(module, "light_space_process", fake)
    monkeypatch.setattr(R, "light_space_process", fake)
    assert_matches(native(1.0).do, rendering(1.0).do, 0, image)
    assert_matches(native(1.0).do, rendering(1.0).do, 0, np.repeat(image[:, :, None], 3, axis=2))


def test_clip_and_truncation():
    image = np.array([[100, 250, 5, 0]], np.uint8)
    assert HorizontalLight(1.0, LINEAR, (27.9, 27.9)).do(image).tolist() == [[127, 255, 32, 27]]
    assert HorizontalLight(1.0, LINEAR, (-10, -10)).do(image).tolist() == [[90, 240, 0, 0]]
    floats = np.array([[1.25, 300.0, -4.0, np.nan]], np.float32)
    with np.errstate(invalid="ignore"):  # some NumPy releases warn on comparing NaN
        out = HorizontalLight(1.0, LINEAR, (0.5, 0.5)).do(floats)
    assert out.dtype == np.float32 and out[0, :3].tolist() == [1.75, 255.0, 0.0] and np.isnan(out[0, 3])
    # A ramp of zeros gives a new array equal to the input clipped to 0..255.
    assert_matches(HorizontalLight(1.0, LOG, 0).do, R.HorizontalLight(1.0, LOG, 0).do, 0,
                   np.array([[-5, 0, 300]], np.int16))


ALPHA_IMAGES = [
    np.random.RandomState(0).randint(0, 256, (6, 21, 4)).astype(np.uint8),
    np.random.RandomState(1).randint(0, 60000, (5, 18, 4)).astype(np.uint16),
    np.random.RandomState(2).randint(-128, 128, (7, 17, 4)).astype(np.int8),
    np.array([[[10, 20, 30, np.nan], [40, 50, 60, -5.0], [1, 2, 3, 300.5], [9, 9, 9, -0.0]]], np.float32),
    np.random.RandomState(3).randint(-10 ** 6, 10 ** 6, (4, 5, 4)).astype(np.int64),
]


@pytest.mark.parametrize("image", ALPHA_IMAGES, ids=lambda a: str(a.dtype))
@pytest.mark.parametrize("classes", CLASSES, ids=["horizontal", "vertical"])
def test_four_channels_keep_their_transparency(image, classes):
    native, rendering = classes
    for space_type, light_scale in [(LINEAR, 200), (LINEAR, -200), (LOG, 3), (LINEAR, (np.nan, 0))]:
        for layout in layouts(image):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                out = native(1.0, space_type, light_scale).do(layout)
                colour = rendering(1.0, space_type, light_scale).do(np.ascontiguousarray(layout[:, :, :3]))
            assert out.dtype == image.dtype and out.shape == layout.shape
            assert same_values(out[:, :, 3], layout[:, :, 3])
            assert same_values(out[:, :, :3], colour)


@pytest.mark.parametrize("channels", [1, 3, 5])
@pytest.mark.parametrize("classes", CLASSES, ids=["horizontal", "vertical"])
def test_other_channel_counts_ramp_every_channel(channels, classes):
    native, _ = classes
    image = np.full((4, 6, channels), 100, np.uint8)
    out = native(1.0, LINEAR, (50, 50)).do(image)
    assert out.shape == image.shape and np.all(out == 150)


FAILURES = [
    # class, image, settings (space_type, light_scale), error type, message
    (HorizontalLight, np.zeros(5, np.uint8), (LINEAR, 50), IndexError, "tuple index out of range"),
    (VerticalLight, np.zeros(5, np.uint8), (LINEAR, 50), Exception, R.WRONG_CHANNELS),
    (HorizontalLight, np.array(3, np.uint8), (LINEAR, 50), IndexError, "tuple index out of range"),
    (VerticalLight, np.array(3, np.uint8), (LINEAR, 50), IndexError, "tuple index out of range"),
    (HorizontalLight, np.zeros((2, 3, 4, 5), np.uint8), (LINEAR, 50), Exception, R.WRONG_CHANNELS),
    (VerticalLight, np.zeros((2, 3, 4, 5), np.uint8), (LINEAR, 50), Exception, R.WRONG_CHANNELS),
    (HorizontalLight, np.zeros((2, 3, 4, 5), np.uint8), (LINEAR, None), Exception, R.WRONG_SCALE_TYPE),
    (VerticalLight, np.zeros((2, 3), np.uint8), (5, 50), Exception, R.NO_LIGHT_SPACE),
    (HorizontalLight, "abc", (LINEAR, 50), AttributeError, "'str' object has no attribute 'dtype'"),
    (VerticalLight, np.zeros((2, 3), "U1"), (LINEAR, 50), TypeError, None),  # NumPy's own
]


@pytest.mark.parametrize("cls, image, settings, kind, message", FAILURES)
def test_failures_leave_everything_as_it_was(cls, image, settings, kind, message):
    light = cls(1.0, *settings)
    before = vars(light).copy()
    snapshot = np.array(image, copy=True) if isinstance(image, np.ndarray) else image
    with pytest.raises(kind) as info:
        light.do(image)
    assert type(info.value) is kind or message is None  # NumPy raises a subclass
    if message is not None:
        assert str(info.value) == message
    assert vars(light) == before
    if isinstance(image, np.ndarray):
        assert same_values(image, snapshot)
    rendering = dict(CLASSES)[cls]
    assert_matches(light.do, rendering(1.0, *settings).do, 0, image)


@pytest.mark.parametrize("module, cls_name, fn_name", MODULES)
def test_traceback_entries(module, cls_name, fn_name):
    path = module.__name__.replace(".", "/") + ".py"
    fn = getattr(module, fn_name)
    apply_line = fn.__code__.co_firstlineno + fn.__doc__.count("\n") + 2 + 6
    with pytest.raises(Exception) as info:
        fn(np.zeros((2, 3, 4, 5), np.uint8), 1.0, 30)
    assert package_entries(info.value) == [("%s.%s" % (module.__name__, fn_name), apply_line, path),
                                           ("%s.%s.do" % (module.__name__, cls_name), 28, path)]
    with pytest.raises(Exception) as info:
        getattr(module, cls_name)(1.0, 2, "bad").do(np.zeros((2, 3), np.uint8))
    assert package_entries(info.value) == [
        ("%s.%s.do" % (module.__name__, cls_name), 19, path),
        ("tarv.utils.shade_ramp.light_space_process", 32, "tarv/utils/shade_ramp.py")]


@pytest.mark.parametrize("module, cls_name, fn_name", MODULES)
def test_do_looks_its_names_up_at_each_call(module, cls_name, fn_name, monkeypatch):
    light, image = getattr(module, cls_name)(1.0), np.full((3, 4), 10, np.uint8)
    monkeypatch.setattr(module, "light_space_process", lambda s, scale, n: np.full(n, 5.0))
    assert np.all(light.do(image) == 15)
    monkeypatch.setattr(module, "random", types.SimpleNamespace(random=lambda: 0.999))
    assert light.do(image) is not image and getattr(module, cls_name)(0.99).do(image) is image
    monkeypatch.setattr(module, "np", types.SimpleNamespace(expand_dims=lambda a, axis: a[:, None] + 1))
    assert np.all(light.do(np.full((3, 3), 10, np.uint8)) == (16 if module is plumb else 15))


# ---- the operations ----------------------------------------------------------------------------


def images(photo):
    rng = np.random.RandomState(4)
    return [photo, cv2.cvtColor(photo, cv2.COLOR_BGR2GRAY), cv2.cvtColor(photo, cv2.COLOR_BGR2BGRA),
            photo.astype(np.float32) * 0.7, np.zeros((9, 11, 3), np.uint8),
            rng.randint(-300, 200, (8, 21)).astype(np.int16), photo[::3, ::2].astype(np.uint16) * 200,
            rng.randint(0, 2, (6, 23, 3)).astype(np.uint8)]


@pytest.mark.parametrize("operations", OPERATIONS, ids=["lateral", "plumb"])
def test_operations_match_rendering(operations, photo):
    native, rendering = operations
    for image in images(photo):
        for space_type in (LINEAR, LOG, 3, 1.0):
            for light_scale in (None, 30, -0.4, (-100, 50)):
                for prob in (0.0, 0.5, 1.0):
                    for seed in range(4):
                        assert_matches(native, rendering, seed, image, prob, light_scale, space_type)
    assert_matches(native, rendering, 0, photo)
    assert_matches(native, rendering, 0, photo, space_type=LOG, prob=0.9)


@pytest.mark.parametrize("operations", OPERATIONS, ids=["lateral", "plumb"])
def test_drawn_zero_log_scale_leaves_the_image_as_it_was(operations):
    native, rendering = operations
    dark = np.zeros((5, 17, 3), np.uint8)
    dark[0, :3] = 1  # a mean below 1: MEAN 0, so the third candidate is 0
    picked = 0
    for seed in range(60):
        random.seed(seed)
        scale = random.choice([random.random(), -1 * random.random(), random.randint(0, 0)])
        gate = random.random() < 1.0
        got = assert_matches(native, rendering, seed, dark, 1.0, None, LOG)
        if scale == 0 and gate:
            picked += 1
            assert got[0] is not dark and same_array(got[0], dark)
    assert picked > 5


MEAN_FAILURES = [
    # image, light_scale, space_type, error type, message
    (np.zeros((0, 4, 3), np.uint8), 30, LINEAR, ValueError, "cannot convert float NaN to integer"),
    (np.zeros((3, 0), np.uint8), None, LOG, ValueError, "cannot convert float NaN to integer"),
    (np.array([[1.0, np.nan]]), 30, LINEAR, ValueError, "cannot convert float NaN to integer"),
    (np.array([[1.0, np.inf]]), None, LINEAR, OverflowError, "cannot convert float infinity to integer"),
    (np.full((3, 4), -7, np.int16), None, LINEAR, ValueError, None),
    (np.full((3, 4), -7, np.int16), None, LOG, ValueError, None),
    (np.full((3, 4), -0.5), None, LOG, None, None),  # MEAN 0: no failure
]


@pytest.mark.parametrize("operations", OPERATIONS, ids=["lateral", "plumb"])
@pytest.mark.parametrize("image, light_scale, space_type, kind, message", MEAN_FAILURES)
def test_mean_failures(operations, image, light_scale, space_type, kind, message):
    native, rendering = operations
    got = assert_matches(native, rendering, 2, image, 1.0, light_scale, space_type)
    assert type(got[1]) is (kind or type(None))
    if message:
        assert str(got[1]) == message


class RecordingRandom:
    """The `random` module, recording the bounds of every randint."""

    def __init__(self):
        self.bounds = []

    def __getattr__(self, name):
        return getattr(random, name)

    def randint(self, a, b):
        self.bounds.append((a, b))
        return random.randint(a, b)


def mean_images():
    rng = np.random.RandomState(7)
    n = 4 * 5 * 3
    just_below = np.full(n, 3, np.uint8)
    just_below[0] = 2  # sum 3n - 1: the mean sits just below 3
    yield just_below.reshape(4, 5, 3)
    yield np.array([[-3, -2]], np.int8)  # -2.5: truncated toward zero
    for dtype in (np.uint8, np.int8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.bool_):
        info = np.iinfo(dtype) if dtype is not np.bool_ else None
        low, high = (0, 2) if info is None else (max(info.min, -10 ** 9), min(info.max, 10 ** 9))
        image = rng.randint(low, high, (31, 47, 3), dtype=np.int64).astype(dtype)
        yield image
        yield image[::-2, 3:]
        yield np.asfortranarray(image)
    yield np.full(2 ** 21 + 1, 2 ** 32 - 1, np.uint32)  # past what float64 sums exactly
    yield np.full((2 ** 20, 2), 2 ** 31 - 1, np.int32)
    yield np.array(200, np.uint8)
    yield np.arange(24, dtype=np.uint16).reshape(2, 3, 2, 2)
    yield np.zeros((1, 1, 1, 1, 2), np.uint8)


@pytest.mark.parametrize("fn", [lateral_shade, plumb_shade])
def test_mean_is_numpy_mean_truncated(fn, monkeypatch):
    module = lateral if fn is lateral_shade else plumb
    recorder = RecordingRandom()
    monkeypatch.setattr(module, "random", recorder)
    for image in mean_images():
        try:
            fn(image, 0.0)
        except ValueError:
            pass  # a negative MEAN: an empty range
        mean = int(np.mean(image))
        assert recorder.bounds.pop() == (-mean, mean), image.dtype
    # A mean put in NumPy's place is the one called.
    monkeypatch.setattr(np, "mean", lambda a: 7.9)
    fn(np.zeros((3, 3), np.uint8), 0.0)
    assert recorder.bounds.pop() == (-7, 7)


@pytest.mark.parametrize("module, cls_name, fn_name", MODULES)
def test_operation_builds_one_object_from_three_values(module, cls_name, fn_name, monkeypatch):
    calls = []

    class Recorder:
        def __init__(self, *args, **kwargs):
            calls.append((args, kwargs))

        def do(self, image):
            return ("done", image)

    fn, image = getattr(module, fn_name), np.full((4, 5, 3), 90, np.uint8)
    for space_type in (LINEAR, LOG, 3):
        # Both operations draw alike.
        states = []
        for f in (lateral_shade, plumb_shade):
            random.seed(11)
            f(image, prob=0.0, space_type=space_type)
            states.append(random.getstate())
        assert states[0] == states[1]
    monkeypatch.setattr(module, cls_name, Recorder)
    assert fn(image, 0.8, (-100, 50), LINEAR) == ("done", image)
    assert calls.pop() == ((0.8, LINEAR, (-100, 50)), {})
    for space_type in (LINEAR, LOG, 3):
        random.seed(11)
        fn(image, space_type=space_type)
        args = calls.pop()[0]
        assert args[0] == 0.5 and args[1] is space_type
        random.seed(11)
        expected = {LINEAR: lambda: random.randint(-90, 90),
                    LOG: lambda: random.choice([random.random(), -1 * random.random(), random.randint(-90, 90)]),
                    3: lambda: None}[space_type]()
        assert args[2] == expected


@pytest.mark.parametrize("fn", [lateral_shade, plumb_shade])
def test_operation_binding(fn):
    name, image = fn.__name__, np.zeros((3, 4), np.uint8)
    for args, kwargs, message in [
        ((), {}, "%s() takes at least 1 positional argument (0 given)"),
        ((image, 1, 2, 3, 4), {}, "%s() takes at most 4 positional arguments (5 given)"),
        ((image,), {"scale": 3}, "%s() got an unexpected keyword argument 'scale'"),
        ((image, 0.5), {"prob": 1}, "%s() got multiple values for keyword argument 'prob'"),
    ]:
        with pytest.raises(TypeError) as info:
            fn(*args, **kwargs)
        assert str(info.value) == message % name
    out = fn(space_type=LINEAR, light_scale=(40, 40), prob=1.0, image=image)
    assert np.all(out == 40)
