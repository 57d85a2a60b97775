"""tarv.core.slight_tilt and tarv.utils.vertex_box: the turn of image, mask and
polygons, the boxes, the draws, the messages, and a record left whole by a
failing call.

Records, boxes and the `random` generator's state are compared exactly with
the plain NumPy + cv2 rendering in render_tilt.py.
"""
import random
import warnings

import cv2
import numpy as np
import pytest

import render_tilt as R
import tarv.core.slight_tilt as module
from conftest import package_entries, run_python
from tarv.core.slight_tilt import slight_tilt
from tarv.utils.vertex_box import vertex_box

pytestmark = pytest.mark.usefixtures("seeded")


def sample(h=60, w=80, seed=0, labels=("mask", "keypoints")):
    """A noise image, a mask with a blob, a thin line and a class touching the
    border, and three polygons (some points outside the picture)."""
    rng = np.random.RandomState(seed)
    mask = np.zeros((h, w), np.uint8)
    cv2.circle(mask, (w // 3, h // 2), min(h, w) // 5, 1, -1)
    mask[h // 4, w // 2:] = 2
    mask[: h // 3, : w // 6] = 3
    keypoints = rng.randint(-10, max(h, w) + 10, (3, 8)).astype(np.int32)
    data = {"image": rng.randint(0, 256, (h, w, 3)).astype(np.uint8), "mask": mask, "keypoints": keypoints}
    return {k: data[k] for k in ("image",) + tuple(labels)}


def same(a, b):
    """Equal records, arrays (values, dtype, shape), tuples and scalars; key order counts."""
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (type(a) is type(b) and a.dtype == b.dtype and a.shape == b.shape
                and np.array_equal(a, b, equal_nan=a.dtype.kind == "f"))
    return type(a) is type(b) and a == b


def outcome(fn, seed, data, *args, **kwargs):
    """(result, the record after the call, the error, the generator's state)."""
    random.seed(seed)
    data = dict(data)
    try:
        result, error = fn(data, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error = None, e
    return result, data, error, random.getstate()


def assert_matches(seed, data, *args, **kwargs):
    """The native call and its rendering agree on everything observable."""
    got = outcome(slight_tilt, seed, data, *args, **kwargs)
    want = outcome(R.slight_tilt, seed, data, *args, **kwargs)
    assert type(got[2]) is type(want[2]) and str(got[2]) == str(want[2]), (got[2], want[2])
    if want[2] is None:
        assert got[0] is got[1]
    assert same(got[1], want[1])
    assert got[3] == want[3], "different draws"
    return got


# ---- the turn against its rendering ----------------------------------------------------

RECORDS = {
    "mask and polygons": sample(),
    "mask": sample(labels=("mask",)),
    "polygons": sample(labels=("keypoints",)),
    "odd sizes": sample(61, 47, seed=1),
    "one polygon row": dict(sample(), keypoints=np.array([3, 4, 70, 10, 40, 55], np.int32)),
    "no polygon rows": dict(sample(), keypoints=np.zeros((0, 8), np.int32)),
    "float polygons": dict(sample(), keypoints=np.random.RandomState(2).uniform(-5, 85, (4, 6))),
    "polygons in 3-D": dict(sample(), keypoints=np.arange(24, dtype=np.int64).reshape(2, 6, 2) * 3),
    "mask of one channel axis": dict(sample(), mask=sample()["mask"][:, :, None]),
    "16-bit mask": dict(sample(), mask=sample()["mask"].astype(np.uint16) * 1000),
    "four-channel image": dict(sample(), image=np.random.RandomState(3).randint(0, 256, (60, 80, 4)).astype(np.uint8)),
    "grey image": dict(sample(), image=np.zeros((60, 80), np.uint8)),
    "image without channels": dict(sample(), image=np.zeros((60, 80, 0), np.uint8)),
    "mask without channels": dict(sample(), mask=np.zeros((60, 80, 0), np.uint8)),
    "image without rows": dict(sample(), image=np.zeros((0, 80, 3), np.uint8)),
    "four-axis image": dict(sample(), image=np.zeros((60, 80, 3, 1), np.uint8)),
}

ANGLES = [0, 17, -30, 90, -90, True, False, (-90, 90), (10, 10), (10, 20, 30), [-10, 10],
          (50, 60), (-90, -50), (-3, 80), (10, 5), (5,), [], 10.0, np.int64(3), None, "x", (1.5, 2)]


@pytest.mark.parametrize("angle", ANGLES, ids=repr)
def test_turn_matches_rendering(angle):
    for name, data in RECORDS.items():
        for use_bbox in (False, True):
            for seed in range(3):
                assert_matches(seed, data, angle, 0.7, 0, use_bbox)


def test_photograph_every_mode_many_seeds():
    from matplotlib import cbook
    image = cv2.imread(str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)))
    keypoints = np.array([[185, 95, 330, 90, 355, 260, 300, 340, 215, 335, 170, 250],
                          [330, 450, 400, 440, 410, 500, 340, 510, 330, 450, 330, 450]], np.int32)
    mask = np.zeros(image.shape[:2], np.uint8)
    for value, row in enumerate(keypoints, start=1):
        cv2.fillPoly(mask, [row.reshape(-1, 2)], value)
    mask[:3, :] = 3  # a thin class along the border
    data = {"image": image, "mask": mask, "keypoints": keypoints}
    for seed in range(12):
        for angle, bg_mask, use_bbox in [((-45, 45), 0, True), (seed * 7 - 40, 3, True), ([-5, 5], 0, False)]:
            assert_matches(seed, data, angle, 0.8, bg_mask, use_bbox)


# ---- draws and the gate ---------------------------------------------------------------


class FixedRandom:
    """A stand-in for the module's `random` whose random() gives one value."""

    def __init__(self, value):
        self.value, self.calls = value, []

    def random(self):
        self.calls.append("random")
        return self.value

    def randint(self, a, b):
        self.calls.append(("randint", a, b))
        return a


@pytest.mark.parametrize("draw, prob, turned", [(0.5, 0.5, True), (0.5, 0.4999, False), (0.0, 0, True),
                                                (0.3, 0, False), (0.999, 1.0, True)])
def test_gate_turns_unless_the_draw_exceeds_prob(monkeypatch, draw, prob, turned):
    fake = FixedRandom(draw)
    monkeypatch.setattr(module, "random", fake)
    data = sample()
    before = dict(data)
    slight_tilt(data, (-20, 20), prob)
    assert (data["image"] is not before["image"]) == turned
    assert fake.calls == (["random", ("randint", -20, 20)] if turned else ["random"])


@pytest.mark.parametrize("angle, bounds", [((50, 60), (45, 45)), ((-90, -50), (-45, -45)),
                                           ((-90, 90), (-45, 45)), ((10, 20, 30), (10, 20)),
                                           ((-3, 80), (-3, 45)), ([7, 7], (7, 7))])
def test_range_bounds_are_clamped_into_45_degrees(monkeypatch, angle, bounds):
    fake = FixedRandom(0.0)
    monkeypatch.setattr(module, "random", fake)
    slight_tilt(sample(), angle, 1.0)
    assert fake.calls == ["random", ("randint",) + bounds]


def test_label_check_comes_before_any_draw():
    data = {"image": np.zeros((4, 4, 3), np.uint8), "other": 1}
    state = random.getstate()
    with pytest.raises(Exception) as e:
        slight_tilt(data, 10, 1.0)
    assert type(e.value) is Exception and str(e.value) == R.NO_LABEL
    assert random.getstate() == state
    # A key holding None is a label key.
    assert slight_tilt({"mask": None}, 10, 0.0) == {"mask": None}


@pytest.mark.parametrize("angle, message", [(None, R.NO_ANGLE), (10.0, R.WRONG_ANGLE_TYPE),
                                            (np.int64(3), R.WRONG_ANGLE_TYPE), ((5,), R.WRONG_BOUNDARY),
                                            ((10, 5), R.WRONG_BOUNDARY)])
def test_bad_angles_fail_only_when_turning(angle, message):
    data = sample()
    random.seed(0)
    with pytest.raises(Exception) as e:
        slight_tilt(data, angle, 1.0)
    assert type(e.value) is Exception and str(e.value) == message
    # A skipped turn never looks at the angle, nor at "image".
    random.seed(0)
    record = {"mask": data["mask"]}
    assert slight_tilt(record, angle, -1.0, use_bbox=True) is record
    assert list(record) == ["mask", "bbox", "bbox_index"]


# ---- what a turn writes ----------------------------------------------------------------


def matrix(data, angle):
    h, w = data["image"].shape[:2]
    return cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)


@pytest.mark.parametrize("bg_mask, corner", [(0, 0), (3, 3), (300, 255), (-3, 0), (2.5, 2), (None, 0)])
def test_mask_turns_nearest_with_bg_mask_in_the_corners(bg_mask, corner):
    data = sample(61, 47)
    original = dict(data)
    slight_tilt(data, 30, 1.0, bg_mask)
    M = matrix(original, 30)
    assert set(np.unique(data["mask"])) <= set(np.unique(original["mask"])) | {corner}
    assert data["mask"][0, -1] == corner and data["mask"][-1, 0] == corner
    # The image keeps the bilinear turn with border 0.
    np.testing.assert_array_equal(data["image"], cv2.warpAffine(original["image"], M, (47, 61)))
    assert not data["image"][0, -1].any()


def test_polygons_are_limited_to_the_picture_and_truncated():
    w, h = 50, 30
    points = np.array([[0, 0, w, h, w // 2, h // 2, -400, 7, 900, 900]], np.int32)
    data = {"image": np.zeros((h, w, 3), np.uint8), "keypoints": points}
    slight_tilt(data, 40, 1.0)
    got = data["keypoints"].reshape(-1, 2)
    assert data["keypoints"].dtype == np.int32 and data["keypoints"].shape == points.shape
    assert (got[:, 0] >= 0).all() and (got[:, 0] <= w).all() and (got[:, 1] >= 0).all() and (got[:, 1] <= h).all()
    assert got[3].tolist()[0] == 0 and got[4].tolist() == [w, h]
    # The angle 0 still makes new, limited, 32-bit keypoints.
    data = {"image": np.zeros((h, w, 3), np.uint8), "keypoints": points.astype(np.float64) + 0.75}
    slight_tilt(data, 0, 1.0)
    np.testing.assert_array_equal(data["keypoints"].reshape(-1, 2),
                                  [[0, 0], [w, h], [25, 15], [0, 7], [w, h]])


def matrix_subclass(rows, *dtype):
    """An np.matrix, the deliberate ndarray-subclass case, made without NumPy's
    pending-deprecation warning about the class."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        return np.matrix(rows, *dtype)


KEYPOINT_ARRAYS = {
    "int8": np.array([[3, 4, 70, 10, 40, 55]], np.int8),
    "uint8": np.array([[3, 4, 70, 10, 40, 55]], np.uint8),
    "uint64": np.array([[3, 4, 70, 10, 40, 55]], np.uint64),
    "float16": np.array([[3.5, 4, 70.25, 10, 40, 55]], np.float16),
    "float32": np.array([[3.5, 4, 70.25, 10, 40, 55]], np.float32),
    "bool": np.array([[1, 0, 1, 1]], bool),
    "big-endian": np.array([[3, 4, 70, 10, 40, 55]], ">i4"),
    "object": np.array([[3, 4, 70, 10, 40, 55]], object),
    "non-contiguous": np.arange(48, dtype=np.int32).reshape(4, 12)[::2, ::2] * 2,
    "negative strides": np.arange(24, dtype=np.int32).reshape(3, 8)[::-1, ::-1] * 3,
    "non-finite": np.array([[np.nan, 4, np.inf, 10, -np.inf, 55]]),
    "subclass": matrix_subclass([[3, 4, 70, 10, 40, 55]], np.int32),
    "odd count": np.arange(9, dtype=np.int32).reshape(3, 3),
    "no shape": [[3, 4, 70, 10]],
}


@pytest.mark.parametrize("kind", KEYPOINT_ARRAYS)
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_keypoint_types_match_rendering(kind):
    data = dict(sample(), keypoints=KEYPOINT_ARRAYS[kind])
    copy = np.array(data["keypoints"], copy=True)
    for angle in (0, 13, -41):
        got = assert_matches(0, data, angle, 1.0, 0, True)
        if got[2] is None:
            assert not np.shares_memory(got[1]["keypoints"], data["keypoints"])
    np.testing.assert_array_equal(data["keypoints"], copy)


def test_keypoints_match_numpys_product_on_rounding_edges():
    # Centres, grid points and near-integer floats at many angles and sizes: the
    # truncated coordinates must be those NumPy's own product gives.
    rng = np.random.RandomState(5)
    for h, w in [(60, 80), (61, 47), (1080, 1920), (7, 9)]:
        grid = np.array([[x, y] for x in range(0, w + 1, max(1, w // 8)) for y in range(0, h + 1, max(1, h // 8))])
        pts = np.vstack([grid, [[w // 2, h // 2], [w / 2, h / 2]]])
        for keypoints in (pts.astype(np.int32).reshape(1, -1), pts.reshape(1, -1) + rng.uniform(-1e-9, 1e-9)):
            data = {"image": np.zeros((h, w, 3), np.uint8), "keypoints": keypoints}
            for angle in range(-45, 46, 5):
                assert_matches(0, data, angle, 1.0)


def test_new_arrays_and_the_same_record():
    data = sample()
    originals = {k: v.copy() for k, v in data.items()}
    arrays = dict(data)
    assert slight_tilt(data, 20, 1.0, 0, True) is data
    for key, before in originals.items():
        np.testing.assert_array_equal(arrays[key], before)
        assert data[key] is not arrays[key] and not np.shares_memory(data[key], arrays[key])


# ---- boxes -----------------------------------------------------------------------------


def test_skipped_turn_adds_boxes_of_the_unturned_labels():
    base = sample()
    mask_only = {"mask": base["mask"]}
    slight_tilt(mask_only, 10, -1.0, 0, True)
    assert list(mask_only) == ["mask", "bbox", "bbox_index"]
    assert same((mask_only["bbox"], mask_only["bbox_index"]), R.blob_bounds(mask_only))
    polygons = {"keypoints": base["keypoints"]}
    slight_tilt(polygons, 10, -1.0, 0, True)
    assert list(polygons) == ["keypoints", "bbox_index", "bbox"]  # the indices first
    assert same(polygons["bbox"], R.vertex_box(base["keypoints"]))
    assert polygons["bbox_index"].tolist() == [0, 1, 2] and polygons["bbox_index"].dtype == np.asarray([0]).dtype
    both = {"mask": base["mask"], "keypoints": base["keypoints"]}
    slight_tilt(both, 10, -1.0, 0, True)
    assert list(both) == ["mask", "keypoints", "bbox", "bbox_index"]
    assert same(both["bbox"], polygons["bbox"]) and same(both["bbox_index"], polygons["bbox_index"])
    untouched = dict(both)
    assert slight_tilt(untouched, 10, -1.0, 0, False) is untouched and same(untouched, both)


def test_boxes_after_a_turn():
    data = sample()
    slight_tilt(data, 25, 1.0, 0, True)
    assert list(data) == ["image", "mask", "keypoints", "bbox", "bbox_index"]
    assert same(data["bbox"], R.vertex_box(data["keypoints"])) and data["bbox"].dtype == np.int32
    # Without polygons the boxes are those of the turned mask's regions.
    data = sample(labels=("mask",))
    slight_tilt(data, 25, 1.0, 2, True)
    assert same((data["bbox"], data["bbox_index"]), R.blob_bounds(data, 2))
    # No polygon rows: no boxes, an empty float index.
    data = dict(sample(), keypoints=np.zeros((0, 6), np.int32))
    slight_tilt(data, 25, 1.0, 0, True)
    assert data["bbox"].shape == (0, 4) and data["bbox_index"].shape == (0,) and data["bbox_index"].dtype == float


def test_earlier_boxes_stay_without_use_bbox():
    for prob in (1.0, -1.0):
        data = dict(sample(), bbox="earlier", bbox_index="earlier too")
        slight_tilt(data, 25, prob, 0, False)
        assert data["bbox"] == "earlier" and data["bbox_index"] == "earlier too"


def test_blob_bounds_sees_the_record_with_the_turned_image_and_mask(monkeypatch):
    seen = []

    def spy(data, bg_mask):
        seen.append((data["image"], data["mask"], dict(data).keys() - {"image", "mask", "keypoints"}, bg_mask))
        return "boxes", "classes"

    monkeypatch.setattr(module, "blob_bounds", spy)
    data = sample(labels=("mask",))
    original = dict(data)
    slight_tilt(data, 25, 1.0, 7, True)
    image, mask, extra, bg_mask = seen[0]
    assert image is data["image"] and mask is data["mask"] and image is not original["image"]
    assert extra == set() and bg_mask == 7
    assert data["bbox"] == "boxes" and data["bbox_index"] == "classes"


# ---- a failing call leaves the record as it was ------------------------------------------


def raising(*args):
    raise RuntimeError("helper failed")


class RefusingDict(dict):
    """A record that refuses one key."""

    def __setitem__(self, key, value):
        if key == "bbox_index":
            raise KeyError("refused")
        super().__setitem__(key, value)


FAILURES = [
    # (case, record change, slight_tilt arguments, replaced helpers, error)
    ("mask cv2 cannot turn", {"mask": None}, (20, 1.0, 0, True), {}, cv2.error),
    ("bg_mask cv2 refuses", {}, (20, 1.0, "x", True), {}, cv2.error),
    ("polygons without a shape", {"keypoints": [[1, 2, 3, 4]]}, (20, 1.0, 0, True), {}, AttributeError),
    ("odd polygon count", {"keypoints": np.arange(9).reshape(3, 3)}, (20, 1.0, 0, True), {}, ValueError),
    ("blob_bounds failing", {}, (20, 1.0, 0, True), {"blob_bounds": raising}, RuntimeError),
    ("blob_bounds giving three", {}, (20, 1.0, 0, True), {"blob_bounds": lambda d, b: (1, 2, 3)}, ValueError),
    ("blob_bounds giving one", {}, (20, 1.0, 0, True), {"blob_bounds": lambda d, b: [1]}, ValueError),
    ("blob_bounds giving a number", {}, (20, 1.0, 0, True), {"blob_bounds": lambda d, b: 5}, TypeError),
    ("vertex_box failing", {}, (20, 1.0, 0, True), {"vertex_box": raising}, RuntimeError),
    ("polygon boxes failing when skipped", {"keypoints": np.zeros((2, 1), np.int32)}, (20, -1.0, 0, True), {},
     ValueError),
    ("a write refused", {}, (20, 1.0, 0, True), {}, KeyError),
]


@pytest.mark.parametrize("case, change, args, helpers, error", FAILURES, ids=[f[0] for f in FAILURES])
@pytest.mark.parametrize("earlier_boxes", [False, True])
def test_failing_call_leaves_the_record_as_it_was(monkeypatch, case, change, args, helpers, error, earlier_boxes):
    for name, fn in helpers.items():
        monkeypatch.setattr(module, name, fn)
    record = dict(sample(), **change)
    if earlier_boxes:
        record.update(bbox=object(), bbox_index=object())
    if case == "a write refused":
        record = RefusingDict(record)
    before = list(record.items())
    rendered = dict(record)
    random.seed(3)
    with pytest.raises(error) as got:
        slight_tilt(record, *args)
    state = random.getstate()
    assert [(k, id(v)) for k, v in record.items()] == [(k, id(v)) for k, v in before]
    # The error and the draws are those of the rendering.
    if case != "a write refused":
        random.seed(3)
        with pytest.raises(error) as want:
            R.slight_tilt(rendered, *args, **helpers)
        assert str(got.value) == str(want.value) and random.getstate() == state


def test_unpacking_messages_of_the_box_helper(monkeypatch):
    for result, message in [((1, 2, 3), "too many values to unpack (expected 2)"),
                            ([1], "need more than 1 value to unpack"),
                            ((), "need more than 0 values to unpack"),
                            (5, "cannot unpack non-iterable int object")]:
        monkeypatch.setattr(module, "blob_bounds", lambda d, b, result=result: result)
        with pytest.raises((ValueError, TypeError), match="^%s$" % message.replace("(", r"\(").replace(")", r"\)")):
            slight_tilt(sample(labels=("mask",)), 5, -1.0, 0, True)


def test_error_reports_its_line():
    with pytest.raises(Exception) as e:
        slight_tilt({"image": np.zeros((4, 4), np.uint8), "mask": None}, 5, 1.0)
    assert str(e.value) == "need more than 2 values to unpack"
    (entry,) = package_entries(e.value)
    assert entry[0] == "tarv.core.slight_tilt.slight_tilt" and entry[2] == "tarv/core/slight_tilt.py"


# ---- binding and start-up -------------------------------------------------------------------


def test_binding_and_defaults():
    assert slight_tilt.__defaults__ == (0.5, 0, False)
    assert "Parameters\n----------" in slight_tilt.__doc__ and ">>> tarv.slight_tilt(" in slight_tilt.__doc__
    with pytest.raises(TypeError, match=r"^slight_tilt\(\) takes at least 2 positional arguments \(1 given\)$"):
        slight_tilt({})
    with pytest.raises(TypeError, match=r"^slight_tilt\(\) takes at most 5 positional arguments \(6 given\)$"):
        slight_tilt({}, 1, 2, 3, 4, 5)
    data = sample()
    assert slight_tilt(data=data, angle=5, prob=-1.0, bg_mask=0, use_bbox=False) is data
    with pytest.raises(TypeError, match="unexpected keyword argument 'angles'"):
        slight_tilt(data, 5, angles=5)


def test_module_imports_and_needs_blob_bounds():
    assert module.vertex_box is vertex_box
    from tarv.utils.blob_bounds import blob_bounds
    assert module.blob_bounds is blob_bounds and module.np is np and module.cv2 is cv2
    result = run_python("""
        import json, sys, traceback
        sys.modules["tarv.utils.blob_bounds"] = None
        out = {}
        try:
            import tarv.core.slight_tilt
        except ImportError as e:
            last = traceback.extract_tb(e.__traceback__)[-1]
            out["error"] = [type(e).__name__, last.name, last.lineno]
        out["vertex_box loaded"] = "tarv.utils.vertex_box" in sys.modules
        out["registered"] = "tarv.core.slight_tilt" in sys.modules
        print(json.dumps(out))
    """)
    assert result == {"error": ["ModuleNotFoundError", "init tarv.core.slight_tilt", 5],
                      "vertex_box loaded": True, "registered": False}


# ---- vertex_box ---------------------------------------------------------------------------


@pytest.mark.parametrize("polygon, boxes", [
    ([10, 20, 30, 5, 25, 40], [[10, 5, 30, 40]]),
    ([0, 0, 4, 6, 9], [[0, 0, 9, 6]]),  # an odd count: the last value is an x
    ([[-5, 3, -1, 900]], [[-5, 3, -1, 900]]),
    ([[4, 4, 4, 4, 4, 4]], [[4, 4, 4, 4]]),
])
def test_vertex_box_rows(polygon, boxes):
    for dtype in (np.int32, np.float64):
        got = vertex_box(np.array(polygon, dtype))
        assert got.dtype == dtype and got.tolist() == boxes


POLYGONS = {
    "int32 rows": np.random.RandomState(0).randint(-50, 50, (3, 8)).astype(np.int32),
    "no rows": np.zeros((0, 8), np.int32),
    "no rows or columns": np.zeros((0, 0)),
    "no rows, one column": np.zeros((0, 1), np.int32),
    "uint64": np.array([[1, 2, 2 ** 63, 2 ** 64 - 1]], np.uint64),
    "float16": np.array([[1.5, 2, 3, 4]], np.float16),
    "bool": np.array([[True, False, True, True]]),
    "NaN": np.array([[1, np.nan, 3, 4, np.nan, 0]]),
    "negative strides": np.arange(40, dtype=np.int64).reshape(4, 10)[::-1, ::-3],
    "big-endian": np.array([[5, 1, 2, 9]], ">f8"),
    "three axes": np.arange(24).reshape(2, 4, 3),
    "subclass": matrix_subclass([[1, 2, 3, 4]]),
    "one column": np.zeros((2, 1)),
    "no columns": np.zeros((2, 0)),
    "one value": np.array([5]),
    "no value": np.array([], np.int32),
    "zero dimensions": np.array(3),
    "a list": [[1, 2, 3, 4]],
}


@pytest.mark.parametrize("name", POLYGONS)
def test_vertex_box_matches_rendering(name):
    polygon = POLYGONS[name]
    copy = np.array(polygon, copy=True)
    try:
        want, expected = R.vertex_box(polygon), None
    except Exception as e:  # noqa: BLE001
        want, expected = None, e
    if expected is not None:
        with pytest.raises(type(expected)) as got:
            vertex_box(polygon)
        assert str(got.value) == str(expected)
        return
    got = vertex_box(polygon)
    assert same(got, want) and not np.shares_memory(got, polygon)
    np.testing.assert_array_equal(polygon, copy)


def test_vertex_box_binding():
    assert vertex_box.__doc__ is None and vertex_box.__defaults__ is None
    with pytest.raises(TypeError, match=r"^vertex_box\(\) takes exactly 1 positional argument \(0 given\)$"):
        vertex_box()
    assert vertex_box(polygon=np.array([1, 2, 3, 4])).tolist() == [[1, 2, 3, 4]]
