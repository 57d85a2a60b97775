"""tarv.core.emblem_stamp: anchors, transparency, fits, messages, draws and binding.

Pixel results and the `random` generator's state are compared exactly with the
plain NumPy + cv2 rendering in render_emblem.py.
"""
import itertools
import random

import cv2
import numpy as np
import pytest

import render_emblem as R
import tarv.core.emblem_stamp as module
from conftest import ELEMENT_TYPES, package_entries
from tarv.core import TarV as T
from tarv.core.emblem_stamp import emblem_stamp

POSITIONS = list(range(1, 10))
FITS = [T.FIT_PASTE, T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO, T.FIT_RANDOM]
CLONES = [T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO]
FAILURES = (IndexError, ValueError, cv2.error)


pytestmark = pytest.mark.usefixtures("seeded")


def noise(shape, seed=0, low=0, high=256, dtype=np.uint8):
    return np.random.RandomState(seed).randint(low, high, shape).astype(dtype)


def outcome(fn, seed, image, *args, **kwargs):
    """(result, the image after the call, the error, the generator's state)."""
    random.seed(seed)
    image = image.copy()
    try:
        result, error = fn(image, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared below
        result, error = None, e
    return result, image, error, random.getstate()


def assert_same(seed, image, *args, **kwargs):
    """The native call and the rendering agree on everything observable."""
    got = outcome(emblem_stamp, seed, image, *args, **kwargs)
    want = outcome(R.emblem_stamp_numpy, seed, image, *args, **kwargs)
    assert repr(got[2]) == repr(want[2])
    if want[2] is None:
        assert got[0].dtype == want[0].dtype and got[0].shape == want[0].shape
        np.testing.assert_array_equal(got[0], want[0])
        assert (got[0] is got[1]) == (want[0] is want[1])
    np.testing.assert_array_equal(got[1], want[1])
    assert got[3] == want[3], "different draws"
    return got


# ---- anchors -----------------------------------------------------------------------

# (top, left) of each anchor: "near" = randint(0, inset), "mid" = centred,
# "far" = side - size - randint(0, inset), "any" = randint(0, side - size).
ANCHORS = {
    T.WATERMARK_UPLEFT: ("near", "near"),
    T.WATERMARK_UP: ("near", "mid"),
    T.WATERMARK_UPRIGHT: ("near", "far"),
    T.WATERMARK_CENTER: ("mid", "mid"),
    T.WATERMARK_DOWNLEFT: ("far", "near"),
    T.WATERMARK_DOWN: ("far", "mid"),
    T.WATERMARK_DOWNRIGHT: ("far", "far"),
    T.WATERMARK_RANDOM_ALL: ("any", "any"),
}


def corner(kind, side, size):
    inset = int(size * 0.25)
    if kind == "near":
        return random.randint(0, inset)
    if kind == "mid":
        return side // 2 - size // 2
    if kind == "far":
        return side - size - random.randint(0, inset)
    return random.randint(0, side - size)


# image (h, w), watermark (h, w), size_ratio, the scaled (h, w): with equal
# bounds span_fit's draw is known. "wide" and "tall" are large enough for
# the insets to reach past the border, where the box is clamped; "tiny" has
# insets of 0, still drawn.
SIZES = {
    "small": ((60, 80), (12, 16), (0.25, 0.25), (15, 20)),
    "tiny": ((60, 80), (3, 2), (0.05, 0.05), (3, 2)),
    "wide": ((40, 60), (20, 50), (0.9, 0.9), (21, 54)),
    "tall": ((40, 60), (50, 20), (0.9, 0.9), (36, 14)),
}


@pytest.mark.parametrize("size", SIZES)
@pytest.mark.parametrize("position", list(ANCHORS) + [True, 1.0, T.WATERMARK_RANDOM_ANCHOR])
def test_anchor_box(size, position):
    (H, W), wm_hw, ratio, (h, w) = SIZES[size]
    watermark = np.full(wm_hw + (3,), 255, np.uint8)
    resolved = set()
    for seed in range(30):
        random.seed(seed)
        out = emblem_stamp(np.zeros((H, W, 3), np.uint8), watermark, position, T.FIT_PASTE, 1.0, ratio)
        state = random.getstate()

        random.seed(seed)
        random.random()
        random.randint(max(h, w), max(h, w))  # span_fit's, bounds equal
        anchor = random.randint(1, 7) if position == T.WATERMARK_RANDOM_ANCHOR else position
        resolved.add(anchor)
        top_kind, left_kind = ANCHORS[anchor]
        top = min(max(corner(top_kind, H, h), 0), H - h)
        left = min(max(corner(left_kind, W, w), 0), W - w)

        rows, cols = np.nonzero(out.any(axis=2))
        assert (rows.min(), cols.min(), rows.max() + 1, cols.max() + 1) == (top, left, top + h, left + w)
        assert random.getstate() == state, "different draws"
    if position == T.WATERMARK_RANDOM_ANCHOR:
        assert resolved == set(range(1, 8))


# ---- transparency and channels (plain paste at the centre, no position draw) ----------


def bgra(alpha, seed=1):
    return np.dstack([noise(alpha.shape + (3,), seed), alpha]).astype(np.uint8)


def keep_zero_alpha(before, scaled, alpha):
    return np.where(alpha[:, :, None] == 0, before, scaled[:, :, :before.shape[2]])


def above(thresh):
    return lambda before, scaled, alpha: np.where(scaled[:, :, :3] > thresh, scaled[:, :, :3], before)


ALPHA_STEPS = np.tile(np.array([0, 1, 128, 255, 0], np.uint8), (20, 2))
HALF_CLEAR = np.hstack([np.zeros((10, 2), np.uint8), np.full((10, 3), 255, np.uint8)])
NEAR_100 = noise((20, 10, 3), 2, 95, 106)
NEAR_100_CLEAR = np.dstack([NEAR_100, np.zeros((20, 10), np.uint8)])
FEW_VALUES = np.random.RandomState(3).choice(np.array([0, 1, 255], np.uint8), (20, 10, 3))
GREY_W4 = np.hstack([noise((20, 3), 4, 1), np.zeros((20, 1), np.uint8)])
DEEP = noise((20, 10, 3), 5, 0, 1000, np.uint16)

# id: (image channels, watermark, thresh, the box's new pixels)
TRANSPARENCY = {
    "alpha, only exact 0 transparent": (3, bgra(ALPHA_STEPS), None, keep_zero_alpha),
    "alpha resized, no blending": (3, bgra(HALF_CLEAR), None, keep_zero_alpha),
    "threshold strict per channel": (3, NEAR_100, 100, above(100)),
    "float threshold": (3, NEAR_100, 100.5, above(100.5)),
    "threshold wins over alpha": (3, NEAR_100_CLEAR, 100, above(100)),
    "threshold 0 keeps exact zeros only": (3, FEW_VALUES, 0, above(0)),
    "threshold at the maximum pastes nothing": (3, NEAR_100, 105, lambda b, s, a: b),
    "opaque: the whole rectangle": (3, FEW_VALUES, None, lambda b, s, a: s),
    "grey watermark of width 4 has no alpha": (3, GREY_W4, None, lambda b, s, a: s),
    "two channels, the third at full value": (
        3, NEAR_100[:, :, :2], None, lambda b, s, a: np.dstack([s, np.full(s.shape[:2], 255)])),
    "four-channel image takes the alpha": (4, bgra(ALPHA_STEPS), None, keep_zero_alpha),
    "three channels on four, alpha at full value": (
        4, NEAR_100, None, lambda b, s, a: np.dstack([s, np.full(s.shape[:2], 255)])),
    "16-bit watermark cast as NumPy assigns": (
        3, DEEP, 500, lambda b, s, a: np.where(s > 500, s, b).astype(np.uint8)),
}


@pytest.mark.parametrize("case", TRANSPARENCY)
def test_transparency(case):
    channels, watermark, thresh, pixels = TRANSPARENCY[case]
    image = noise((40, 60, channels))
    h = 20
    w = int(h / watermark.shape[0] * watermark.shape[1])
    scaled = cv2.resize(watermark, (w, h)).reshape(h, w, -1)
    alpha = None
    if watermark.ndim == 3 and watermark.shape[2] == 4:
        alpha = cv2.resize(np.ascontiguousarray(watermark[:, :, 3]), (w, h))
        assert thresh is not None or ((alpha > 0) & (alpha < 255)).any()
    top, left = 20 - h // 2, 30 - w // 2
    want = image.copy()
    want[top:top + h, left:left + w] = pixels(image[top:top + h, left:left + w], scaled, alpha)
    given = watermark.copy()

    out = emblem_stamp(image, watermark, T.WATERMARK_CENTER, T.FIT_PASTE, 1.0, (0.5, 0.5), thresh)

    assert out is image
    np.testing.assert_array_equal(out, want)
    np.testing.assert_array_equal(watermark, given)


# ---- fit methods ------------------------------------------------------------------


@pytest.mark.parametrize("fit", [T.FIT_PASTE] + CLONES)
def test_fit_in_place_or_new(fit):
    image = noise((48, 64, 3))
    original = image.copy()
    holder = image[:, :]
    watermark = bgra(np.where(noise((24, 32), 6) < 60, 0, 255).astype(np.uint8))

    out = assert_same(3, image, watermark, T.WATERMARK_CENTER, fit)[0]
    random.seed(3)
    out_on_caller = emblem_stamp(image, watermark, T.WATERMARK_CENTER, fit)

    np.testing.assert_array_equal(out_on_caller, out)
    assert (out_on_caller is image) == (fit == T.FIT_PASTE)
    assert not np.array_equal(out, original)
    np.testing.assert_array_equal(holder, out if fit == T.FIT_PASTE else original)


def test_random_fit_is_drawn_after_the_position():
    image = noise((48, 64, 3))
    watermark = noise((30, 40, 3), 7)
    methods = set()
    for seed in range(20):
        random.seed(seed)
        emblem_stamp(image.copy(), watermark, T.WATERMARK_RANDOM_ANCHOR, T.FIT_PASTE)
        method = random.randint(1, 4)
        state = random.getstate()
        methods.add(method)

        random.seed(seed)
        drawn = emblem_stamp(image.copy(), watermark, T.WATERMARK_RANDOM_ANCHOR, T.FIT_RANDOM)
        assert random.getstate() == state
        random.seed(seed)
        fixed = emblem_stamp(image.copy(), watermark, T.WATERMARK_RANDOM_ANCHOR, method)
        np.testing.assert_array_equal(drawn, fixed)
    assert methods == {1, 2, 3, 4}


# Boxes too thin for cv2 to clone: the watermark is copied where the clone
# mask is set (for a threshold mask, wherever any channel of the pixel is).
# Which shapes cv2 refuses depends on its release; where it clones the box,
# the result is cv2's own.
# id: (watermark, thresh); the image is 40 x 60, size_ratio (0.5, 0.5).
MIXED = noise((6, 40, 3), 8, 95, 106)
THIN = {
    "one row": (noise((2, 40, 3), 8), None),
    "three rows": (noise((5, 40, 3), 8), None),
    "one column": (noise((40, 3, 3), 8), None),
    "alpha, four rows": (bgra(np.where(noise((6, 40), 9) < 80, 0, 255).astype(np.uint8)), None),
    "threshold, four rows": (MIXED, 100),
}
FLAGS = {T.FIT_NORMAL: cv2.NORMAL_CLONE, T.FIT_MIX: cv2.MIXED_CLONE, T.FIT_MONO: cv2.MONOCHROME_TRANSFER}


@pytest.mark.parametrize("fit", CLONES)
@pytest.mark.parametrize("case", THIN)
def test_thin_box_is_copied_where_cv2_cannot_clone_it(case, fit):
    watermark, thresh = THIN[case]
    image = noise((40, 60, 3))
    if watermark.shape[1] > watermark.shape[0]:
        w = 30
        h = int(w / watermark.shape[1] * watermark.shape[0])
    else:
        h = 20
        w = int(h / watermark.shape[0] * watermark.shape[1])
    scaled = cv2.resize(watermark, (w, h))
    if thresh is not None:
        mask = np.where(scaled > thresh, 255, 0).astype(np.uint8)
        where = (scaled > thresh).any(axis=2)
        assert (where != (scaled[:, :, 0] > thresh)).any()
    elif scaled.shape[2] == 4:
        mask = cv2.resize(np.ascontiguousarray(watermark[:, :, 3]), (w, h))
        where = mask != 0
    else:
        mask = np.full(scaled.shape, 255, np.uint8)
        where = np.ones((h, w), bool)
    top, left = 20 - h // 2, 30 - w // 2
    try:
        want = cv2.seamlessClone(scaled[:, :, :3], image, mask, (left + w // 2, top + h // 2), FLAGS[fit])
    except cv2.error:
        want = image.copy()
        want[top:top + h, left:left + w][where] = scaled[:, :, :3][where]

    out = emblem_stamp(image, watermark, T.WATERMARK_CENTER, fit, 1.0, (0.5, 0.5), thresh)

    np.testing.assert_array_equal(out, want)
    assert out is not image and not np.array_equal(out, image)


# ---- failures -----------------------------------------------------------------------

IMAGE = noise((40, 60, 3))
WATERMARK = noise((20, 30, 3), 10)
WRONG_TYPE = R.WRONG_WATERMARK_TYPE

# id: (image, arguments after it, error, message)
MESSAGES = {
    "None watermark": (IMAGE, (None,), Exception, WRONG_TYPE),
    "tuple watermark": (IMAGE, ((WATERMARK,),), Exception, WRONG_TYPE),
    "bytes path": (IMAGE, (b"wm.png",), Exception, WRONG_TYPE),
    "pattern without match": (IMAGE, ("{tmp}/*.png",), Exception, "No image found, check dictionary."),
    "empty list": (IMAGE, ([],), IndexError, "random.choice([])"),  # the host's own message
    "missing file": (IMAGE, ("{tmp}/missing.png",), FileNotFoundError, None),
    "undecodable file": (IMAGE, ("{tmp}/broken.jpg",), AttributeError,
                         "'NoneType' object has no attribute 'shape'"),
    "reversed size_ratio": (IMAGE, (WATERMARK, 1, 1, 1.0, (0.5, 0.25)), ValueError, None),
    "position 0": (IMAGE, (WATERMARK, 0), Exception, R.WRONG_POSITION),
    "position 10": (IMAGE, (WATERMARK, 10), Exception, R.WRONG_POSITION),
    "position '1'": (IMAGE, (WATERMARK, "1"), Exception, R.WRONG_POSITION),
    "fit 0 after the anchor draws": (IMAGE, (WATERMARK, T.WATERMARK_DOWNRIGHT, 0), Exception,
                                     R.WRONG_FIT_METHOD),
    "fit 6 after the random anchor": (IMAGE, (WATERMARK, T.WATERMARK_RANDOM_ANCHOR, 6), Exception,
                                      R.WRONG_FIT_METHOD),
    "fit None with a threshold": (IMAGE, (WATERMARK, T.WATERMARK_RANDOM_ALL, None, 1.0, (0.2, 0.4), 9),
                                  Exception, R.WRONG_FIT_METHOD),
    "grey image": (IMAGE[:, :, 0], (WATERMARK,), ValueError, "need more than 2 values to unpack"),
    "four-axis image": (IMAGE[:, :, :, None], (WATERMARK,), ValueError,
                        "too many values to unpack (expected 3)"),
}


@pytest.mark.parametrize("case", MESSAGES)
def test_failure_message(case, tmp_path):
    image, args, error, message = MESSAGES[case]
    (tmp_path / "broken.jpg").write_bytes(b"not a picture")
    args = tuple(a.format(tmp=tmp_path) if isinstance(a, str) else a for a in args)

    _, written, raised, _ = assert_same(5, image, *args)
    assert type(raised) is error
    assert package_entries(raised)[0][0] == "tarv.core.emblem_stamp.emblem_stamp"
    if message == "random.choice([])":
        with pytest.raises(IndexError) as host:
            random.choice([])
        message = str(host.value)
    if message is not None:
        assert str(raised) == message
    np.testing.assert_array_equal(written, image)


def assert_raises_like_rendering(image, *args):
    got = outcome(emblem_stamp, 11, image, *args)
    want = outcome(R.emblem_stamp_numpy, 11, image, *args)
    assert isinstance(got[2], FAILURES) and isinstance(want[2], FAILURES)
    np.testing.assert_array_equal(got[1], image)
    assert got[3] == want[3]


@pytest.mark.parametrize("fit", FITS)
def test_watermark_larger_than_the_image_fails(fit):
    # Scaled to 60 x 60 on a 40 x 60 image: never clamped, never written.
    for position, mask in itertools.product(POSITIONS, ["alpha", "threshold", "opaque"]):
        watermark = bgra(np.full((20, 20), 255, np.uint8)) if mask == "alpha" else WATERMARK[:20, :20]
        thresh = 100 if mask == "threshold" else None
        assert_raises_like_rendering(IMAGE, watermark, position, fit, 1.0, (1.5, 1.5), thresh)


# ---- draws against the rendering ------------------------------------------------------

MASKS = {"alpha": (4, None), "threshold": (4, 120), "opaque": (3, None)}


@pytest.fixture(scope="module")
def pictures(tmp_path_factory):
    """Per mask mode: two watermarks of other shapes, as arrays and PNG files."""
    made = {}
    for k, (mode, (channels, _)) in enumerate(MASKS.items()):
        folder = tmp_path_factory.mktemp(mode)
        arrays = [noise((30, 40, channels), 20 + k), noise((36, 24, channels), 30 + k)]
        for a in arrays:
            if channels == 4:
                a[:, :, 3] = np.where(noise(a.shape[:2], 40 + k) < 70, 0, a[:, :, 3])
        paths = [str(folder / ("wm%d.png" % i)) for i in range(2)]
        for path, a in zip(paths, arrays):
            assert cv2.imwrite(path, a)
        made[mode] = {
            "array": arrays[0],
            "file": paths[1],
            "pattern": str(folder / "*.png"),
            "list": paths,
        }
    return made


@pytest.mark.parametrize("source", ["array", "file", "pattern", "list"])
@pytest.mark.parametrize("mask", MASKS)
def test_draws_and_pixels_match_rendering(pictures, mask, source):
    image = noise((48, 64, 3), 50)
    watermark = pictures[mask][source]
    thresh = MASKS[mask][1]
    for position, fit in itertools.product(POSITIONS, FITS):
        seed = 100 * position + 10 * fit
        assert_same(seed, image, watermark, position, fit, 1.0, (0.125, 0.5), thresh)


# ---- probability gate -----------------------------------------------------------------


@pytest.mark.parametrize("source", ["{tmp}/missing.png", "{tmp}/*.png", ["{tmp}/missing.png"], None])
def test_skipped_call_returns_the_image_untouched(source, tmp_path):
    source = [s.format(tmp=tmp_path) for s in source] if isinstance(source, list) else source
    source = source.format(tmp=tmp_path) if isinstance(source, str) else source
    image = IMAGE.copy()
    random.seed(2)
    gate = random.random()
    state = random.getstate()

    random.seed(2)
    out = emblem_stamp(image, source, prob=np.nextafter(gate, 0))

    assert out is image
    np.testing.assert_array_equal(image, IMAGE)
    assert random.getstate() == state


@pytest.mark.parametrize("prob, applied", [(0.0, False), ("gate", True), (1.0, True), (2.0, True)])
def test_gate_applies_up_to_its_draw(prob, applied):
    random.seed(2)
    prob = random.random() if prob == "gate" else prob
    out = assert_same(2, IMAGE, WATERMARK, T.WATERMARK_CENTER, T.FIT_PASTE, prob)[0]
    assert np.array_equal(out, IMAGE) != applied


# ---- binding ------------------------------------------------------------------------

NAMES = ("image", "watermark", "watermark_position", "fit_method", "prob", "size_ratio", "thresh")


def test_signature_and_defaults():
    code = emblem_stamp.__code__
    assert code.co_argcount == 7 and code.co_varnames[:7] == NAMES
    assert code.co_firstlineno == 13
    defaults = emblem_stamp.__defaults__
    assert defaults == (T.WATERMARK_RANDOM_ANCHOR, T.FIT_PASTE, 1.0, (0.125, 0.5), None)
    assert emblem_stamp.__defaults__ is defaults and emblem_stamp.__defaults__[3] is defaults[3]
    assert emblem_stamp.__kwdefaults__ is None
    assert module.__test__ == {}


BAD_CALLS = [
    ((), {}, "emblem_stamp() takes at least 2 positional arguments (0 given)"),
    ((IMAGE,), {}, "emblem_stamp() takes at least 2 positional arguments (1 given)"),
    ((IMAGE,), {"fit_method": 1}, "emblem_stamp() takes at least 2 positional arguments (1 given)"),
    ((), {"watermark": WATERMARK}, "emblem_stamp() takes at least 2 positional arguments (0 given)"),
    ((IMAGE,) * 8, {}, "emblem_stamp() takes at most 7 positional arguments (8 given)"),
    ((IMAGE, WATERMARK), {"image": IMAGE}, "emblem_stamp() got multiple values for keyword argument 'image'"),
    ((IMAGE, WATERMARK), {"ratio": 1}, "emblem_stamp() got an unexpected keyword argument 'ratio'"),
]


@pytest.mark.parametrize("args, kwargs, message", BAD_CALLS)
def test_bad_call(args, kwargs, message):
    state = random.getstate()
    with pytest.raises(TypeError) as raised:
        emblem_stamp(*args, **kwargs)
    assert str(raised.value) == message
    assert random.getstate() == state


def test_keywords_defaults_and_list_ratio():
    assert_same(4, IMAGE, WATERMARK)
    assert_same(4, IMAGE, watermark=WATERMARK, thresh=100, size_ratio=[0.3, 0.4], prob=0.9,
                fit_method=T.FIT_MIX, watermark_position=T.WATERMARK_DOWN)


# ---- element types of the watermark ----------------------------------------------------



@pytest.mark.parametrize("mask", ["opaque", "alpha", "threshold"])
@pytest.mark.parametrize("ratio", [(0.34, 0.34), (0.2, 0.2)], ids=["own-size", "resized"])
@pytest.mark.parametrize("dtype", ELEMENT_TYPES, ids=lambda d: np.dtype(d).str)
def test_every_watermark_element_type_matches_rendering(dtype, ratio, mask):
    # A 20 x 30 watermark on a 60 x 90 image: (0.34, 0.34) keeps its size, so
    # cv2 copies types it cannot resize; (0.2, 0.2) resizes it to 18 x 12.
    channels = 4 if mask == "alpha" else 3
    watermark = (np.arange(20 * 30 * channels).reshape(20, 30, channels) * 7 % 200).astype(dtype)
    thresh = 60 if mask == "threshold" else None
    got = assert_same(5, noise((60, 90, 3), 7), watermark, T.WATERMARK_DOWN, T.FIT_PASTE, 1.0, ratio,
                      thresh)
    assert not isinstance(got[2], SystemError)
