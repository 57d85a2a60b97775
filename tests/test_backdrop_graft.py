"""tarv.core.backdrop_graft: draws, placements, fits, label protection and messages.

Images and the `random` generator's state are compared exactly with the plain
NumPy + cv2 rendering in renderings.py.
"""
import itertools
import random

import cv2
import numpy as np
import pytest

import renderings as R
import tarv.core.backdrop_graft as module
from conftest import package_entries
from tarv.core import TarV as T
from tarv.core.backdrop_graft import backdrop_graft

COVERS = [T.COPY_INTER, T.COPY_MASK_EDGE, T.COPY_IMAGE_EDGE, T.COPY_RANDOM]
FITS = [T.FIT_PASTE, T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO, T.FIT_RANDOM]
SEAMLESS = [T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO]
NAME = "tarv.core.backdrop_graft.backdrop_graft"


@pytest.fixture(autouse=True)
def seeded():
    random.seed(0)
    np.random.seed(0)


def outcome(fn, seed, data, **kwargs):
    """(result, the record's image after the call, the error, the generator's state)."""
    random.seed(seed)
    data = dict(data)
    try:
        result, error = fn(data, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error = None, e
    return result, data, error, random.getstate()


def assert_same(seed, data, **kwargs):
    """The native call and the rendering agree on everything observable."""
    got = outcome(backdrop_graft, seed, data, **kwargs)
    want = outcome(R.backdrop_graft_numpy, seed, data, **kwargs)
    assert type(got[2]) is type(want[2]), (got[2], want[2])
    if want[2] is None:
        assert got[0] is got[1]
        assert got[1]["image"].dtype == want[1]["image"].dtype
        np.testing.assert_array_equal(got[1]["image"], want[1]["image"])
    elif not isinstance(want[2], cv2.error):
        assert str(got[2]) == str(want[2])
    assert got[3] == want[3], "different draws"
    return got


def labels_of(data, bg_mask=0):
    if "mask" in data:
        return data["mask"] != bg_mask
    return R.outline_raster(data, one_class_only=True) == 1


# ---- draws and pixels, against the rendering -----------------------------------------------


@pytest.mark.parametrize("source", ["none", "array", "png", "pattern", "list"])
@pytest.mark.parametrize("fit", FITS)
@pytest.mark.parametrize("cover", COVERS)
def test_matches_rendering(files, cover, fit, source):
    data = R.sample_record()
    for seed in range(3):
        assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit,
                    image_source=files[source])


@pytest.mark.parametrize("source", ["rgba16", "rgb16"])
@pytest.mark.parametrize("fit", FITS)
def test_sixteen_bit_source(files, fit, source):
    for seed in range(3):
        got = assert_same(seed, R.sample_record(), prob=1.0, cover_position=T.COPY_RANDOM,
                          fit_method=fit, image_source=files[source])
        assert got[2] is None and got[1]["image"].dtype == np.uint8


@pytest.mark.parametrize("labels, bg_mask", [
    (("keypoints",), 0),           # polygons through outline_raster
    (("mask", "keypoints"), 0),    # the mask wins
    (("mask",), 255),              # classes 1 and 2 on a background of 255
])
@pytest.mark.parametrize("fit", FITS)
def test_label_pixels_keep_their_values(fit, labels, bg_mask):
    data = R.sample_record(labels=labels, bg_mask=bg_mask)
    on_labels = labels_of(data, bg_mask)
    changed = False
    for seed, cover in itertools.product(range(3), COVERS):
        got = assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit,
                          bg_mask=bg_mask)
        out = got[1]["image"]
        np.testing.assert_array_equal(out[on_labels], data["image"][on_labels])
        changed |= (out != data["image"]).any()
    assert changed


@pytest.mark.parametrize("cover, fit", [
    (True, T.FIT_NORMAL), (1.0, T.FIT_PASTE), (np.int64(2), T.FIT_MIX), (3.0, T.FIT_MONO),
    (T.COPY_RANDOM, 2.0), (T.COPY_INTER, True), (T.COPY_MASK_EDGE, np.float32(3)),
    (T.COPY_IMAGE_EDGE, np.int64(4)), (T.COPY_RANDOM, 5.0),
])
def test_parameters_select_by_equality(cover, fit):
    data = R.sample_record()
    for seed in range(3):
        got = assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit)
        plain = outcome(backdrop_graft, seed, data, prob=1.0, cover_position=int(cover),
                        fit_method=int(fit))
        np.testing.assert_array_equal(got[1]["image"], plain[1]["image"])
        assert got[3] == plain[3]


@pytest.mark.parametrize("cover", COVERS)
def test_random_fit_makes_one_more_randint(cover):
    data = R.sample_record()
    resolved = set()
    for seed in range(20):
        drawn = outcome(backdrop_graft, seed, data, prob=1.0, cover_position=cover,
                        fit_method=T.FIT_RANDOM)
        fixed = outcome(backdrop_graft, seed, data, prob=1.0, cover_position=cover,
                        fit_method=T.FIT_PASTE)
        after = random.Random()
        after.setstate(fixed[3])
        fit = after.randint(1, 4)
        assert after.getstate() == drawn[3]
        same = outcome(backdrop_graft, seed, data, prob=1.0, cover_position=cover, fit_method=fit)
        np.testing.assert_array_equal(drawn[1]["image"], same[1]["image"])
        resolved.add(fit)
    assert resolved == {1, 2, 3, 4}


def _strip(rows):
    """Labels everywhere but the given rows."""
    def labels(H, W):
        mask = np.ones((H, W), np.uint8)
        mask[rows] = 0
        return mask
    return labels


def _block(y, x, value=1):
    def labels(H, W):
        mask = np.zeros((H, W), np.uint8)
        mask[y, x] = value
        return mask
    return labels


@pytest.mark.parametrize("shape, labels", [
    ((10, 40), _strip(slice(4, 6))),        # 64 clone pixels: fewer than 4 x w, not 4 x h
    ((40, 10), lambda H, W: _strip(slice(4, 6))(W, H).T.copy()),  # the same, standing
    ((12, 40), _strip(slice(4, 8))),        # 128 clone pixels: the strip alone is cloned
    ((16, 16), lambda H, W: np.ones((H, W), np.uint8)),   # all labels: the whole box
    ((16, 16), _block(1, 8)),               # a label pixel in the top band
    ((16, 16), _block(8, 1)),               # ... in the left band only
    ((16, 20), _block(slice(6, 9), slice(6, 9))),         # labels inside, bands kept
    ((16, 16), lambda H, W: np.zeros((H, W), np.uint8)),  # no label at all
])
@pytest.mark.parametrize("fit", SEAMLESS)
def test_clone_mask(files, shape, labels, fit):
    # size_ratio (1, 1): the patch is the whole image, jittered, and the box covers it.
    data = {"image": R.sample_image(*shape), "mask": labels(*shape)}
    on_labels = data["mask"] == 1
    for source in ("none", "array"):
        out = assert_same(0, data, prob=1.0, fit_method=fit, size_ratio=(1.0, 1.0),
                          image_source=files[source])[1]["image"]
        np.testing.assert_array_equal(out[on_labels], data["image"][on_labels])


# ---- where the box goes ----------------------------------------------------------------------


def _inter(k, b):
    return (max(0, b["c0"] - b["w"] - 1) <= k["x"] <= min(b["W"] - b["w"], b["cL"])
            and max(0, b["r0"] - b["h"] - 1) <= k["y"] <= min(b["H"] - b["h"], b["rL"]))


def _mask_edge(k, b):
    def within(v, lo, hi, side, size):
        return max(0, lo - size) <= v <= min(side - size, hi)
    x = lambda lo, hi: within(k["x"], lo, hi, b["W"], b["w"])  # noqa: E731
    y = lambda lo, hi: within(k["y"], lo, hi, b["H"], b["h"])  # noqa: E731
    left_right = (x(b["c0"], b["c0"]) or x(b["cL"], b["cL"])) and y(b["r0"], b["rL"])
    top_bottom = x(b["c0"], b["cL"]) and (y(b["r0"], b["r0"]) or y(b["rL"], b["rL"]))
    return left_right or top_bottom


def _image_edge(k, b):
    return k["x"] in (0, b["W"] - b["w"]) or k["y"] in (0, b["H"] - b["h"])


@pytest.mark.parametrize("cover, rule", [
    (T.COPY_INTER, _inter), (T.COPY_MASK_EDGE, _mask_edge), (T.COPY_IMAGE_EDGE, _image_edge),
    (T.COPY_RANDOM, lambda k, b: True),
])
def test_box_stays_inside_the_image(cover, rule):
    # A dark flat image: every pasted pixel changes (|scale - 1| * 10 < 5 <= |shift|),
    # so the changed pixels show the box, label pixels aside.
    H, W = 40, 56
    data = R.sample_record(H, W)
    data["image"] = np.full((H, W, 3), 10, np.uint8)
    rows, cols = np.nonzero(data["mask"])
    b = {"H": H, "W": W, "h": H // 2, "w": W // 2,
         "r0": rows.min(), "rL": rows.max(), "c0": cols.min(), "cL": cols.max()}
    for seed in range(30):
        out = outcome(backdrop_graft, seed, data, prob=1.0, cover_position=cover,
                      fit_method=T.FIT_PASTE, size_ratio=(0.5, 0.5))[1]["image"]
        ys, xs = np.nonzero((out != 10).any(axis=2))
        assert (ys.max() - ys.min() + 1, xs.max() - xs.min() + 1) == (b["h"], b["w"])
        assert rule({"y": ys.min(), "x": xs.min()}, b), (seed, ys.min(), xs.min())


# ---- small and thin patches -------------------------------------------------------------------


@pytest.mark.parametrize("fit", FITS)
def test_empty_patch_leaves_the_image(fit):
    data = R.sample_record(24, 24)
    got = assert_same(0, data, prob=1.0, fit_method=fit, size_ratio=(0.0, 0.0))
    assert got[1]["image"] is not data["image"]
    np.testing.assert_array_equal(got[1]["image"], data["image"])


@pytest.mark.parametrize("fit", SEAMLESS)
def test_thin_box_falls_back_to_a_copy(fit):
    # A box of one row: OpenCV cannot clone it; the patch is copied where the clone
    # mask is set (here the whole strip, label pixels aside) and labels are written back.
    data = {"image": R.sample_image(4, 60), "mask": np.zeros((4, 60), np.uint8)}
    data["mask"][:, 30:33] = 1
    for seed in range(4):
        out = assert_same(seed, data, prob=1.0, cover_position=T.COPY_RANDOM, fit_method=fit,
                          size_ratio=(0.25, 0.25))[1]["image"]
        changed = (out != data["image"]).any(axis=2)
        assert len(set(np.nonzero(changed)[0])) == 1 and not changed[data["mask"] == 1].any()


@pytest.mark.parametrize("shape", [(5, 5), (6, 9), (7, 40), (40, 7), (9, 12), (12, 12)])
def test_small_images(shape):
    data = R.sample_record(*shape)
    for seed, cover, fit in itertools.product(range(3), COVERS, FITS):
        got = assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit)
        assert got[2] is None, got[2]


# ---- the record and the caller's arrays ---------------------------------------------------------


def test_inputs_unchanged(files):
    data = R.sample_record(labels=("mask", "keypoints"))
    source = files["array"]
    before = {k: v.copy() for k, v in data.items()}, source.copy()
    for fit in FITS:
        record = dict(data)
        assert backdrop_graft(record, 1.0, T.COPY_INTER, fit, source) is record
        assert record["image"] is not data["image"]
        assert record["mask"] is data["mask"] and record["keypoints"] is data["keypoints"]
    for key, value in before[0].items():
        np.testing.assert_array_equal(data[key], value)
    np.testing.assert_array_equal(source, before[1])


def test_skipped_call():
    data = R.sample_record()
    random.seed(3)
    assert random.random() > 0
    expected = random.getstate()
    record = dict(data)
    random.seed(3)
    assert backdrop_graft(record, prob=0) is record
    assert random.getstate() == expected
    assert record["image"] is data["image"] and record.keys() == data.keys()


# ---- messages ---------------------------------------------------------------------------------------

RECORD = R.sample_record()
ERRORS = [
    # record, keywords, exception type, message (None: not compared)
    ({"image": RECORD["image"]}, {"prob": 0}, Exception, R.NO_LABEL),
    ({"mask": RECORD["mask"]}, {"prob": 0}, KeyError, "'image'"),
    ({"image": RECORD["image"], "mask": None}, {}, AttributeError, None),
    (RECORD, {"size_ratio": np.array([0.2, 0.5])}, Exception, R.WRONG_SIZE_RATIO),
    (RECORD, {"size_ratio": 0.5}, Exception, R.WRONG_SIZE_RATIO),
    (RECORD, {"cover_position": 0}, Exception, R.WRONG_COVER_POSITION),
    (RECORD, {"cover_position": 5}, Exception, R.WRONG_COVER_POSITION),
    (RECORD, {"cover_position": "1"}, Exception, R.WRONG_COVER_POSITION),
    (RECORD, {"cover_position": None}, Exception, R.WRONG_COVER_POSITION),
    (RECORD, {"fit_method": 0}, Exception, R.WRONG_FIT_METHOD),
    (RECORD, {"fit_method": 6}, Exception, R.WRONG_FIT_METHOD),
    (RECORD, {"fit_method": "2", "image_source": "array"}, Exception, R.WRONG_FIT_METHOD),
    (RECORD, {"image_source": ("png",)}, Exception, R.WRONG_SOURCE_TYPE),
    (RECORD, {"image_source": b"a.png"}, Exception, R.WRONG_SOURCE_TYPE),
    (RECORD, {"image_source": 3}, Exception, R.WRONG_SOURCE_TYPE),
    (RECORD, {"image_source": "missing*"}, Exception, R.NO_IMAGE_FOUND),
    (RECORD, {"image_source": []}, IndexError, None),
]


@pytest.mark.parametrize("record, kwargs, kind, message", ERRORS,
                         ids=["%s-%d" % (e[2].__name__, i) for i, e in enumerate(ERRORS)])
def test_errors(files, record, kwargs, kind, message):
    kwargs = dict({"prob": 1.0}, **kwargs)
    source = kwargs.get("image_source")
    if isinstance(source, tuple):
        kwargs["image_source"] = tuple(files[s] for s in source)
    elif source == "array":
        kwargs["image_source"] = files["array"]
    elif source == "missing*":
        kwargs["image_source"] = files["pattern"].replace("*.png", "missing*")
    got = assert_same(5, record, **kwargs)
    assert type(got[2]) is kind
    if message is not None:
        assert str(got[2]) == message
    assert got[1].get("image") is record.get("image")
    assert package_entries(got[2])[-1][0] == NAME


# ---- module ---------------------------------------------------------------------------------------------


def test_defaults_and_doctest_table():
    assert backdrop_graft.__defaults__ == (0.5, 1, 2, None, 0, (0.15625, 0.84375))
    assert backdrop_graft.__kwdefaults__ is None
    assert list(module.__test__) == ["backdrop_graft (line 20)"]
    assert module.__test__["backdrop_graft (line 20)"] == backdrop_graft.__doc__
    assert ">>>" in backdrop_graft.__doc__
