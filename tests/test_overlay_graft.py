"""tarv.core.overlay_graft: draws, placements, fits, occlusion, messages and binding.

Images and the `random` generator's state are compared exactly with the plain
NumPy + cv2 rendering in renderings.py.
"""
import itertools
import random

import cv2
import numpy as np
import pytest

import renderings as R
import tarv.core.overlay_graft as module
from conftest import package_entries
from tarv.core import TarV as T
from tarv.core.overlay_graft import overlay_graft

COVERS = [T.OCCLUSION_INTER, T.OCCLUSION_EDGDE, T.OCCLUSION_RANDOM]
FITS = [T.FIT_PASTE, T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO, T.FIT_RANDOM]
SEAMLESS = [T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO]
NAME = "tarv.core.overlay_graft.overlay_graft"
# Patches of a fifth to a third of each side: large enough to clone.
RATIO = (0.2, 0.35)


@pytest.fixture(autouse=True)
def seeded():
    random.seed(0)
    np.random.seed(0)


def outcome(fn, seed, data, *args, **kwargs):
    """(result, the record after the call, the error, the generator's state)."""
    random.seed(seed)
    data = dict(data)
    try:
        result, error = fn(data, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error = None, e
    return result, data, error, random.getstate()


def assert_same(seed, data, **kwargs):
    """The native call and the rendering agree on everything observable."""
    got = outcome(overlay_graft, seed, data, **kwargs)
    want = outcome(R.overlay_graft_numpy, seed, data, **kwargs)
    assert type(got[2]) is type(want[2]), (got[2], want[2])
    if want[2] is None:
        assert got[0] is got[1]
        assert got[1]["image"].dtype == want[1]["image"].dtype
        np.testing.assert_array_equal(got[1]["image"], want[1]["image"])
    elif not isinstance(want[2], cv2.error):
        assert str(got[2]) == str(want[2])
    assert got[3] == want[3], "different draws"
    return got


# ---- draws and pixels, against the rendering -----------------------------------------------


@pytest.mark.parametrize("source", ["none", "array", "png", "pattern", "list"])
@pytest.mark.parametrize("fit", FITS)
@pytest.mark.parametrize("cover", COVERS)
def test_matches_rendering(files, cover, fit, source):
    data = R.sample_record()
    for seed, ratio in itertools.product(range(3), [RATIO, (0.03125, 0.15625)]):
        assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit,
                    image_source=files[source], size_ratio=ratio)


@pytest.mark.parametrize("source", ["rgba16", "rgb16"])
@pytest.mark.parametrize("fit", FITS)
def test_sixteen_bit_source(files, fit, source):
    # A 16-bit alpha is a 16-bit clone mask, which cv2.seamlessClone refuses.
    refused = source == "rgba16" and fit in SEAMLESS
    for seed in range(3):
        got = assert_same(seed, R.sample_record(), prob=1.0, cover_position=T.OCCLUSION_RANDOM,
                          fit_method=fit, image_source=files[source], size_ratio=RATIO)
        if fit != T.FIT_RANDOM:
            assert isinstance(got[2], cv2.error) if refused else got[2] is None


@pytest.mark.parametrize("labels, bg_mask", [
    (("keypoints",), 0),           # polygons through outline_raster
    (("mask", "keypoints"), 0),    # the mask wins
    (("mask",), 255),              # classes 1 and 2 on a background of 255
])
@pytest.mark.parametrize("fit", FITS)
def test_label_kinds(fit, labels, bg_mask):
    data = R.sample_record(labels=labels, bg_mask=bg_mask)
    for seed, cover in itertools.product(range(3), COVERS):
        assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit, bg_mask=bg_mask,
                    size_ratio=RATIO)


@pytest.mark.parametrize("cover, fit", [
    (True, T.FIT_NORMAL), (1.0, T.FIT_PASTE), (2.0, T.FIT_MIX), (np.int64(3), T.FIT_MONO),
    (T.OCCLUSION_RANDOM, 2.0), (T.OCCLUSION_INTER, True), (T.OCCLUSION_EDGDE, np.float32(3)),
    (T.OCCLUSION_EDGDE, np.int64(4)), (T.OCCLUSION_RANDOM, 5.0),
])
def test_parameters_select_by_equality(cover, fit):
    data = R.sample_record()
    for seed in range(3):
        got = assert_same(seed, data, prob=1.0, cover_position=cover, fit_method=fit,
                          size_ratio=RATIO)
        plain = outcome(overlay_graft, seed, data, prob=1.0, cover_position=int(cover),
                        fit_method=int(fit), size_ratio=RATIO)
        np.testing.assert_array_equal(got[1]["image"], plain[1]["image"])
        assert got[3] == plain[3]


@pytest.mark.parametrize("cover", COVERS)
def test_random_fit_makes_one_more_randint(cover):
    data = R.sample_record()
    resolved = set()
    for seed in range(30):
        drawn = outcome(overlay_graft, seed, data, prob=1.0, cover_position=cover,
                        fit_method=T.FIT_RANDOM, size_ratio=RATIO)
        fixed = outcome(overlay_graft, seed, data, prob=1.0, cover_position=cover,
                        fit_method=T.FIT_PASTE, size_ratio=RATIO)
        after = random.Random()
        after.setstate(fixed[3])
        fit = after.randint(1, 4)
        assert after.getstate() == drawn[3]
        same = outcome(overlay_graft, seed, data, prob=1.0, cover_position=cover, fit_method=fit,
                       size_ratio=RATIO)
        np.testing.assert_array_equal(drawn[1]["image"], same[1]["image"])
        resolved.add(fit)
    assert resolved == {1, 2, 3, 4}


# ---- where the box goes, and what it covers ------------------------------------------------------


def _inter(k, b):
    return (max(0, b["c0"] - b["w"]) <= k["x"] <= min(b["W"] - b["w"], b["cL"])
            and max(0, b["r0"] - b["h"]) <= k["y"] <= min(b["H"] - b["h"], b["rL"]))


def _edge(k, b):
    def within(v, lo, hi, side, size):
        return max(0, lo - size) <= v <= min(side - size, hi)
    x = lambda lo, hi: within(k["x"], lo, hi, b["W"], b["w"])  # noqa: E731
    y = lambda lo, hi: within(k["y"], lo, hi, b["H"], b["h"])  # noqa: E731
    left_right = (x(b["c0"], b["c0"]) or x(b["cL"], b["cL"])) and y(b["r0"], b["rL"])
    top_bottom = x(b["c0"], b["cL"]) and (y(b["r0"], b["r0"]) or y(b["rL"], b["rL"]))
    return left_right or top_bottom


@pytest.mark.parametrize("cover, rule", [
    (T.OCCLUSION_INTER, _inter), (T.OCCLUSION_EDGDE, _edge), (T.OCCLUSION_RANDOM, lambda k, b: True),
])
def test_box_stays_inside_and_covers_labels(cover, rule):
    # A dark flat image: every pasted pixel changes (|scale - 1| * 10 < 5 <= |shift|),
    # so the changed pixels are exactly the box, label pixels included.
    H, W = 40, 56
    data = R.sample_record(H, W, labels=("mask", "keypoints"))
    data["image"] = np.full((H, W, 3), 10, np.uint8)
    before = {k: v.copy() for k, v in data.items()}
    rows, cols = np.nonzero(data["mask"])
    b = {"H": H, "W": W, "h": H // 4, "w": W // 4,
         "r0": rows.min(), "rL": rows.max(), "c0": cols.min(), "cL": cols.max()}
    covered = 0
    for seed in range(30):
        _, out, error, _ = outcome(overlay_graft, seed, data, prob=1.0, cover_position=cover,
                                   fit_method=T.FIT_PASTE, size_ratio=(0.25, 0.25))
        changed = (out["image"] != 10).any(axis=2)
        ys, xs = np.nonzero(changed)
        y, x = ys.min(), xs.min()
        assert changed.sum() == b["h"] * b["w"] and changed[y:y + b["h"], x:x + b["w"]].all()
        assert rule({"y": y, "x": x}, b), (seed, y, x)
        covered += (changed & (data["mask"] != 0)).sum()
        for key in ("mask", "keypoints"):
            assert out[key] is data[key]
            np.testing.assert_array_equal(out[key], before[key])
    if cover != T.OCCLUSION_RANDOM:
        assert covered > 0


def test_fully_transparent_source_leaves_the_image():
    source = R.sample_source()
    source[:, :, 3] = 0
    data = R.sample_record()
    got = assert_same(0, data, prob=1.0, fit_method=T.FIT_PASTE, image_source=source,
                      size_ratio=RATIO)
    assert got[1]["image"] is not data["image"]
    np.testing.assert_array_equal(got[1]["image"], data["image"])


# ---- small and thin patches -------------------------------------------------------------------


@pytest.mark.parametrize("fit", FITS)
def test_empty_patch_leaves_the_image(fit):
    data = R.sample_record(24, 24)
    got = assert_same(0, data, prob=1.0, fit_method=fit, size_ratio=(0.0, 0.0))
    assert got[1]["image"] is not data["image"]
    np.testing.assert_array_equal(got[1]["image"], data["image"])


@pytest.mark.parametrize("fit", SEAMLESS)
def test_thin_box_falls_back_to_a_copy(fit):
    # A box of one row: OpenCV cannot clone it; the whole patch is copied into the box.
    data = {"image": R.sample_image(4, 60), "mask": np.zeros((4, 60), np.uint8)}
    for seed in range(4):
        out = assert_same(seed, data, prob=1.0, cover_position=T.OCCLUSION_RANDOM, fit_method=fit,
                          size_ratio=(0.25, 0.25))[1]["image"]
        changed = (out != data["image"]).any(axis=2)
        assert changed.any() and len(set(np.nonzero(changed)[0])) == 1


@pytest.mark.parametrize("shape", [(5, 5), (7, 40), (40, 7), (20, 20), (31, 33), (40, 56)])
def test_small_images(shape):
    # Below 32 rows (columns) the default ratios give patches of 0 to 4 rows (columns).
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
        assert overlay_graft(record, 1.0, T.OCCLUSION_INTER, fit, source, 0, RATIO) is record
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
    assert overlay_graft(record, prob=0) is record
    assert random.getstate() == expected
    assert record["image"] is data["image"] and record.keys() == data.keys()


# ---- messages ---------------------------------------------------------------------------------------

RECORD = R.sample_record()
ERRORS = [
    # record, keywords, exception type, message (None: not compared)
    ({"image": RECORD["image"]}, {"prob": 0}, Exception, R.NO_LABEL),
    ({"mask": RECORD["mask"]}, {"prob": 0}, KeyError, "'image'"),
    ({"image": RECORD["image"], "mask": None}, {}, AttributeError, None),
    (RECORD, {"size_ratio": 0.5}, TypeError, None),
    (RECORD, {"size_ratio": (0.2,)}, IndexError, None),
    (RECORD, {"cover_position": 0}, Exception, R.WRONG_COVER_POSITION),
    (RECORD, {"cover_position": 4}, Exception, R.WRONG_COVER_POSITION),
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
    kwargs = dict({"prob": 1.0, "size_ratio": RATIO}, **kwargs)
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


# ---- binding and module ----------------------------------------------------------------------------

BINDING_ERRORS = [
    ((), {}, "overlay_graft() takes at least 1 positional argument (0 given)"),
    ((), {"prob": 1.0}, "overlay_graft() takes at least 1 positional argument (0 given)"),
    ((RECORD,) * 8, {}, "overlay_graft() takes at most 7 positional arguments (8 given)"),
    ((RECORD,) * 8, {"bogus": 1}, "overlay_graft() takes at most 7 positional arguments (8 given)"),
    ((RECORD,), {"data": RECORD}, "overlay_graft() got multiple values for keyword argument 'data'"),
    ((RECORD, 0.5), {"prob": 1.0}, "overlay_graft() got multiple values for keyword argument 'prob'"),
    ((RECORD, 1.0, 2, 2, None, 0, RATIO), {"size_ratio": RATIO},
     "overlay_graft() got multiple values for keyword argument 'size_ratio'"),
    ((RECORD,), {"bogus": 1}, "overlay_graft() got an unexpected keyword argument 'bogus'"),
    # The first faulty keyword in the caller's order is reported.
    ((RECORD,), {"bogus": 1, "data": RECORD},
     "overlay_graft() got an unexpected keyword argument 'bogus'"),
    ((RECORD,), {"data": RECORD, "bogus": 1},
     "overlay_graft() got multiple values for keyword argument 'data'"),
]


@pytest.mark.parametrize("args, kwargs, message", BINDING_ERRORS)
def test_binding_errors(args, kwargs, message):
    state = random.getstate()
    with pytest.raises(TypeError) as info:
        overlay_graft(*args, **kwargs)
    assert str(info.value) == message
    name, line, path = package_entries(info.value)[-1]
    assert (name, line) == (NAME, 20) and path.startswith("tarv/core/overlay_graft")
    assert random.getstate() == state


BINDINGS = {
    "data-keyword": lambda r: overlay_graft(data=r),
    "empty-keywords": lambda r: overlay_graft(r, **{}),
    "all-keywords": lambda r: overlay_graft(r, prob=0.5, cover_position=2, fit_method=2,
                                            image_source=None, bg_mask=0,
                                            size_ratio=(0.03125, 0.15625)),
    "all-positional": lambda r: overlay_graft(r, 0.5, 2, 2, None, 0, [0.03125, 0.15625]),
}


@pytest.mark.parametrize("call", BINDINGS.values(), ids=BINDINGS.keys())
def test_binding_fills_defaults(call):
    want = outcome(R.overlay_graft_numpy, 3, RECORD)
    assert (want[1]["image"] != RECORD["image"]).any()
    random.seed(3)
    record = dict(RECORD)
    assert call(record) is record
    np.testing.assert_array_equal(record["image"], want[1]["image"])
    assert random.getstate() == want[3]


def test_defaults_and_doctest_table(monkeypatch):
    monkeypatch.setattr(module, "OCCLUSION_EDGDE", 3)
    monkeypatch.setattr(T, "FIT_NORMAL", 4)
    assert overlay_graft.__defaults__ == (0.5, 2, 2, None, 0, (0.03125, 0.15625))
    assert overlay_graft.__kwdefaults__ is None
    assert list(module.__test__) == ["overlay_graft (line 20)"]
    assert module.__test__["overlay_graft (line 20)"] == overlay_graft.__doc__
    assert ">>>" in overlay_graft.__doc__
