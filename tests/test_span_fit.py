"""A second picture scaled to an image by its long side."""

import random
import types

import cv2
import numpy as np
import pytest

import tarv.utils.span_fit as span_module
from conftest import ELEMENT_TYPES
from renderings import span_fit as rendered_fit
from tarv.utils.span_fit import span_fit


class FixedDraw:
    """Stands in for the module's `random`: randint returns a fixed value and
    records its arguments."""

    def __init__(self, value):
        self.value = value
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.value


@pytest.fixture
def draw(monkeypatch):
    def fix(value):
        fixed = FixedDraw(value)
        monkeypatch.setattr(span_module, "random", fixed)
        return fixed
    return fix


def picture(h, w, c=3, dtype=np.uint8, seed=0):
    shape = (h, w) if c is None else (h, w, c)
    rng = np.random.default_rng(seed)
    if np.issubdtype(dtype, np.floating):
        return rng.random(shape).astype(dtype)
    return rng.integers(0, np.iinfo(dtype).max, shape, endpoint=True).astype(dtype)


def image(h, w, c=3):
    return np.zeros((h, w) if c is None else (h, w, c), np.uint8)


def plain_fit(image, image2, size_ratio, randint):
    """The fit rendered with NumPy and OpenCV."""
    if image.ndim == 2:
        image = image[:, :, None]
    if image2.ndim == 2:
        image2 = image2[:, :, None]
    img_h, img_w, img_c = image.shape
    wm_h, wm_w, wm_c = image2.shape
    if wm_w > wm_h:
        re_w = randint(int(img_w * size_ratio[0]), int(img_w * size_ratio[1]))
        re_h = int(re_w / wm_w * wm_h)
        if re_h > img_h:
            re_h = img_h - 1
            re_w = int(re_h / wm_h * wm_w)
    else:
        re_h = randint(int(img_h * size_ratio[0]), int(img_h * size_ratio[1]))
        re_w = int(re_h / wm_h * wm_w)
        if re_w > img_w:
            re_w = img_w - 1
            re_h = int(re_w / wm_w * wm_h)
    re_w, re_h = max(re_w, 1), max(re_h, 1)
    out = cv2.resize(image2, (re_w, re_h)).reshape(re_h, re_w, wm_c)
    if wm_c >= img_c:
        out = out[:, :, :img_c]
    elif wm_c == 1:
        out = np.repeat(out, img_c, axis=2)
    else:
        full = np.full((re_h, re_w, img_c - wm_c), np.iinfo(out.dtype).max, out.dtype)
        out = np.concatenate([out, full], axis=2)
    return out, re_h, re_w


# ---- decisive sizes, with the draw fixed --------------------------------------------

SIZES = [
    # image shape, picture shape, size_ratio, drawn value, randint bounds, (re_h, re_w)
    pytest.param((480, 640, 3), (100, 400, 4), (0.5, 0.75), 400, (320, 480), (100, 400),
                 id="width-branch"),
    # 122 / 14 * 7 is 60.99999999999999: truncated to 60, not 61.
    pytest.param((200, 300, 3), (7, 14, 3), (0.1, 0.9), 122, (30, 270), (60, 122),
                 id="division-before-multiplication"),
    # 375 rows would exceed 100: cut to 99 rows, the width recomputed.
    pytest.param((100, 1000, 3), (300, 400, 3), (0.5, 0.5), 500, (500, 500), (99, 132),
                 id="clamp-height"),
    pytest.param((1000, 100, 3), (400, 300, 3), (0.5, 0.5), 500, (500, 500), (132, 99),
                 id="clamp-width"),
    # A derived side equal to the image's is kept.
    pytest.param((100, 1000, 3), (100, 200, 3), (0.1, 0.9), 200, (100, 900), (100, 200),
                 id="equal-side-not-clamped"),
    pytest.param((1000, 100, 3), (200, 100, 3), (0.1, 0.9), 200, (100, 900), (200, 100),
                 id="equal-side-not-clamped-height-branch"),
    # A square picture draws its height from the image height.
    pytest.param((100, 300, 3), (50, 50, 3), (0.2, 0.6), 40, (20, 60), (40, 40),
                 id="square-takes-height"),
    pytest.param((333, 400, 3), (40, 20, 3), (0.15625, 0.84375), 52, (52, 280), (52, 26),
                 id="bounds-truncated"),
    # The drawn side is not bounded by the image.
    pytest.param((100, 100, 3), (10, 20, 3), (1.5, 1.5), 150, (150, 150), (75, 150),
                 id="ratio-above-one"),
    pytest.param((100, 100, 3), (20, 10, 3), (1.2, 1.6), 130, (120, 160), (130, 65),
                 id="ratio-above-one-height-branch"),
    pytest.param((10, 10), (7, 9), (0.5, 1.0), 9, (5, 10), (7, 9), id="grey-on-grey"),
]


@pytest.mark.parametrize("img_shape, pic_shape, ratio, value, bounds, size", SIZES)
def test_sizes_with_a_fixed_draw(draw, img_shape, pic_shape, ratio, value, bounds, size):
    fixed = draw(value)
    img = image(*img_shape)
    pic = picture(*pic_shape)
    out, re_h, re_w = span_fit(img, pic, ratio)
    assert fixed.calls == [bounds]
    assert all(type(b) is int for b in fixed.calls[0])
    assert (re_h, re_w) == size
    assert type(re_h) is int and type(re_w) is int
    assert out.shape == size + (img.shape[2] if img.ndim == 3 else 1,)
    expected, _, _ = plain_fit(img, pic, ratio, lambda a, b: value)
    np.testing.assert_array_equal(out, expected)


def test_width_branch_example_drops_the_fourth_channel(draw):
    draw(400)
    pic = picture(100, 400, 4)
    out, re_h, re_w = span_fit(image(480, 640), pic, [0.5, 0.75])
    assert (out.shape, re_h, re_w) == ((100, 400, 3), 100, 400)
    np.testing.assert_array_equal(out, cv2.resize(pic, (400, 100))[:, :, :3])


def test_shape_only_image_is_enough(draw):
    draw(20)
    out, re_h, re_w = span_fit(types.SimpleNamespace(shape=(50, 60, 3)), picture(10, 5), (0.1, 0.9))
    assert (out.shape, re_h, re_w) == ((20, 10, 3), 20, 10)


# ---- channel matching ----------------------------------------------------------------

CHANNELS = [
    # image channels (None: grey), picture channels (None: grey), dtype
    (3, 4, np.uint8),
    (3, 3, np.uint8),
    (None, 3, np.uint8),
    (None, 4, np.uint16),
    (1, 3, np.uint8),
    (3, None, np.uint8),
    (3, 1, np.uint8),
    (4, None, np.int16),
    (None, None, np.uint8),
    (3, 2, np.uint8),
    (4, 3, np.uint8),
    (4, 3, np.uint16),
    (4, 2, np.uint8),
    (3, 5, np.uint8),
    (0, 3, np.uint8),  # an image without channels keeps none of the picture's
]


@pytest.mark.parametrize("img_c, pic_c, dtype", CHANNELS,
                         ids=["%s-on-%s-%s" % (p, i, np.dtype(d).name) for i, p, d in CHANNELS])
def test_channel_count_matches_the_image(draw, img_c, pic_c, dtype):
    # Drawn at the picture's own size, so the scaling copies it unchanged
    # and only the channel matching shows.
    draw(8)
    pic = picture(8, 6, pic_c, dtype)
    out, re_h, re_w = span_fit(image(30, 40, img_c), pic, (0.1, 0.9))
    wanted = 1 if img_c is None else img_c
    given = 1 if pic_c is None else pic_c
    assert (re_h, re_w) == (8, 6)
    assert out.shape == (8, 6, wanted) and out.dtype == dtype
    source = pic.reshape(8, 6, given)
    if given >= wanted:
        np.testing.assert_array_equal(out, source[:, :, :wanted])
    elif given == 1:
        np.testing.assert_array_equal(out, np.repeat(source, wanted, axis=2))
    else:
        np.testing.assert_array_equal(out[:, :, :given], source)
        assert (out[:, :, given:] == np.iinfo(dtype).max).all()


def test_two_channels_on_colour_image_fill_with_full_value(draw):
    draw(10)
    out, _, _ = span_fit(image(20, 20), np.zeros((5, 5, 2), np.uint8), (0.1, 0.9))
    assert out.shape == (10, 10, 3)
    assert (out[:, :, :2] == 0).all() and (out[:, :, 2] == 255).all()


# ---- the shared generator ---------------------------------------------------------------

REFERENCE_CASES = [
    pytest.param((60, 80, 3), (10, 40, 4), (0.5, 0.75), np.uint8, id="wide-rgba"),
    pytest.param((100, 60, 3), (90, 70, 3), (0.5, 0.9), np.uint8, id="tall-clamped"),
    pytest.param((50, 70, 3), (12, 12, None), (0.2, 0.8), np.uint8, id="square-grey"),
    pytest.param((50, 70, None), (30, 18, 3), (0.2, 0.8), np.uint8, id="on-grey"),
    pytest.param((50, 70, 4), (30, 18, 3), (0.3, 0.4), np.uint8, id="3-on-4"),
    pytest.param((40, 50, 3), (20, 30, 2), (0.4, 1.3), np.uint8, id="2-on-3-above-one"),
    pytest.param((64, 64, 3), (33, 17, 3), (0.25, 0.25), np.uint8, id="equal-bounds"),
]


@pytest.mark.parametrize("img_shape, pic_shape, ratio, dtype", REFERENCE_CASES)
def test_one_draw_per_call_and_plain_result(seeded, img_shape, pic_shape, ratio, dtype):
    img = image(*img_shape)
    pic = picture(*pic_shape, dtype=dtype)
    for seed in range(5):
        random.seed(seed)
        out, re_h, re_w = span_fit(img, pic, ratio)
        after = random.getstate()
        random.seed(seed)
        expected = plain_fit(img, pic, ratio, random.randint)
        assert random.getstate() == after
        assert (re_h, re_w) == expected[1:]
        np.testing.assert_array_equal(out, expected[0])


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.int16, np.float32, np.float64])
def test_scaling_equals_cv2_resize_for_every_element_type(draw, dtype):
    draw(13)
    pic = picture(10, 7, 3, dtype)
    out, _, _ = span_fit(image(20, 20), pic, (0.1, 0.9))
    np.testing.assert_array_equal(out, cv2.resize(pic, (9, 13)))


def test_no_numpy_draws(seeded):
    state = np.random.get_state()[1].copy()
    span_fit(image(40, 40), picture(10, 20), (0.2, 0.8))
    np.testing.assert_array_equal(np.random.get_state()[1], state)


def test_caller_arrays_stay_unchanged(seeded):
    for pic in (picture(10, 20, 3), picture(10, 20, 4), picture(10, 20, None), picture(20, 20, 1)):
        img = picture(40, 40, 3, seed=1)
        before = img.copy(), pic.copy()
        out, _, _ = span_fit(img, pic, (0.5, 0.5))
        np.testing.assert_array_equal(img, before[0])
        np.testing.assert_array_equal(pic, before[1])
        assert pic.shape == before[1].shape
        assert not np.shares_memory(out, pic) and not np.shares_memory(out, img)


@pytest.mark.parametrize("pic", [
    pytest.param(np.ascontiguousarray(picture(20, 40)[::2, ::3]), id="contiguous"),
    pytest.param(picture(20, 40)[::2, ::3], id="strided"),
    pytest.param(picture(20, 40)[::-1, :, ::-1], id="reversed"),
    pytest.param(np.asfortranarray(picture(10, 14)), id="fortran-order"),
])
def test_picture_layouts(seeded, pic):
    random.seed(3)
    out, re_h, re_w = span_fit(image(30, 40), pic, (0.3, 0.9))
    random.seed(3)
    expected, h, w = plain_fit(image(30, 40), np.ascontiguousarray(pic), (0.3, 0.9), random.randint)
    assert (re_h, re_w) == (h, w)
    np.testing.assert_array_equal(out, expected)


# ---- failures ------------------------------------------------------------------------------

BEFORE_THE_DRAW = [
    # image, picture, size_ratio, exception, message
    (np.zeros((4, 4, 3, 1)), picture(2, 2), (0.1, 0.9), ValueError,
     "too many values to unpack (expected 3)"),
    (image(10, 10), np.zeros((2, 2, 2, 2)), (0.1, 0.9), ValueError,
     "too many values to unpack (expected 3)"),
    (np.zeros(10), picture(2, 2), (0.1, 0.9), ValueError, "need more than 1 value to unpack"),
    (image(10, 10), np.zeros(()), (0.1, 0.9), ValueError, "need more than 0 values to unpack"),
    (None, picture(2, 2), (0.1, 0.9), AttributeError, "shape"),
    (image(10, 10), [[1, 2]], (0.1, 0.9), AttributeError, "shape"),
    (image(10, 10), picture(2, 4), (0.1,), IndexError, "index out of range"),
    (image(10, 10), picture(2, 4), 0.5, TypeError, "not subscriptable"),
    (image(10, 10), picture(4, 2), (0.9, 0.1), ValueError, "empty range"),
]


@pytest.mark.parametrize("img, pic, ratio, kind, message", BEFORE_THE_DRAW,
                         ids=["%s-%d" % (f[3].__name__, i) for i, f in enumerate(BEFORE_THE_DRAW)])
def test_failures_before_the_draw(seeded, img, pic, ratio, kind, message):
    state = random.getstate()
    with pytest.raises(kind) as info:
        span_fit(img, pic, ratio)
    assert message in str(info.value)
    assert random.getstate() == state


AFTER_THE_DRAW = [
    (image(10, 10), np.zeros((0, 0, 3), np.uint8), (0.1, 0.9), ZeroDivisionError),
    (image(10, 10), picture(4, 4), (-0.5, -0.2), cv2.error),       # a negative side
    (image(10, 10), np.zeros((4, 4, 3), bool), (0.5, 0.9), cv2.error),
    (image(10, 10), np.zeros((4, 4, 3), np.float16), (0.5, 0.9), cv2.error),
]


@pytest.mark.parametrize("img, pic, ratio, kind", AFTER_THE_DRAW,
                         ids=["%s-%d" % (f[3].__name__, i) for i, f in enumerate(AFTER_THE_DRAW)])
def test_failures_after_the_draw_leave_the_generator_advanced(seeded, img, pic, ratio, kind):
    random.seed(11)
    with pytest.raises(kind):
        span_fit(img, pic, ratio)
    after = random.getstate()
    random.seed(11)
    src = pic if pic.ndim == 3 else pic[:, :, None]
    side = img.shape[1] if src.shape[1] > src.shape[0] else img.shape[0]
    random.randint(int(side * ratio[0]), int(side * ratio[1]))
    assert random.getstate() == after


# A side truncated to 0 (a tiny ratio, a very elongated picture) becomes 1;
# the draw and the other side stay as they are.
@pytest.mark.parametrize("img, pic, ratio, want", [
    (image(10, 10), picture(4, 4), (0.01, 0.05), (1, 1)),      # drawn side 0
    (image(10, 100), picture(1, 90), (0.5, 0.5), (1, 50)),     # derived side 0
    (image(240, 320), picture(60, 640), (0.03125, 0.03125), (1, 10)),  # a strip of a photo
])
def test_a_side_truncated_to_zero_becomes_one(seeded, img, pic, ratio, want):
    state = random.getstate()
    out, re_h, re_w = span_fit(img, pic, ratio)
    assert (re_h, re_w) == want and out.shape == (re_h, re_w, img.shape[2])
    random.setstate(state)
    np.testing.assert_array_equal(out, plain_fit(img, pic, ratio, random.randint)[0])




@pytest.mark.parametrize("img_c, pic_c", [(3, 3), (3, 4), (3, None), (1, 3), (4, 2)])
@pytest.mark.parametrize("ratio", [(0.34, 0.34), (0.2, 0.2)], ids=["own-size", "resized"])
@pytest.mark.parametrize("dtype", ELEMENT_TYPES, ids=lambda d: np.dtype(d).str)
def test_every_element_type_at_its_own_size_and_resized(seeded, dtype, ratio, img_c, pic_c):
    # cv2 copies a picture at its own size whatever its type and refuses to
    # resize some types: the result, or cv2's error, is the rendering's.
    shape = (20, 30) if pic_c is None else (20, 30, pic_c)
    pic = (np.arange(np.prod(shape)).reshape(shape) % 200).astype(dtype)
    img = image(60, 90, img_c)
    outcomes = []
    for fit in (span_fit, rendered_fit):
        random.seed(4)
        try:
            outcomes.append(fit(img, pic, ratio))
        except Exception as e:  # noqa: BLE001 - compared below
            outcomes.append(e)
    got, want = outcomes
    if isinstance(want, Exception):
        assert type(got) is type(want)
        return
    assert got[1:] == want[1:] and got[0].dtype == want[0].dtype and got[0].shape == want[0].shape
    np.testing.assert_array_equal(got[0], want[0])
    if got[0].shape[2] <= (pic_c or 1):
        # The first channels of the scaled picture, as NumPy's slice gives them.
        assert got[0].strides == want[0].strides
