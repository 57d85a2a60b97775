"""The class-region crops: tarv.utils.tight_crop, tarv.core.single_region_crop
and tarv.core.multi_region_crop.

The crops are compared call for call with the plain NumPy + cv2 rendering in
render_crops.py: the record afterwards (keys, arrays, which arrays are views
of the caller's), the error, and both generators' states. The caller's arrays
must come out unchanged from every call.
"""
import dataclasses
import random

import cv2
import numpy as np
import pytest

import render_crops as R
import tarv.core.multi_region_crop as multi_module
import tarv.core.single_region_crop as single_module
from conftest import package_entries
from tarv.core.multi_region_crop import multi_region_crop
from tarv.core.single_region_crop import single_region_crop
from tarv.utils.tight_crop import tight_crop

# NumPy's own warnings for the odd selectors some cases pass (NumPy 1.x).
pytestmark = pytest.mark.filterwarnings(
    "ignore:In future, it will be an error for 'np.bool_':DeprecationWarning",
    "ignore:Using a non-tuple sequence for multidimensional indexing:FutureWarning")

# ---- records ----------------------------------------------------------------------------------

H, W = 60, 80


def photo(h=H, w=W):
    rng = np.random.default_rng(5)
    return rng.integers(0, 256, (h, w, 3), dtype=np.uint8)


# Polygons: a face-like hexagon, a thin strip on the top border, a square in
# the bottom-right corner, and a polygon wholly outside the image.
POLYGONS = np.array([
    [20, 10, 45, 8, 50, 30, 40, 42, 25, 40, 18, 28],
    [0, 0, 79, 0, 79, 1, 0, 1, 0, 0, 0, 0],
    [66, 48, 79, 48, 79, 59, 66, 59, 66, 48, 66, 48],
    [200, 200, 240, 200, 240, 240, 200, 240, 200, 200, 200, 200],
], np.int32)


def class_mask(dtype=np.uint8):
    """Classes 1 (a blob), 2 (a one-pixel-wide line on the left border), 3 (a corner block)."""
    mask = np.zeros((H, W), np.uint8)
    cv2.fillPoly(mask, [POLYGONS[0].reshape(-1, 2)], 1)
    mask[5:50, 0] = 2
    mask[52:, 70:] = 3
    return mask.astype(dtype)


def make(kind, dtype=np.uint8, points=POLYGONS):
    """A factory of fresh records of one kind: "mask", "keypoints" or "both"."""
    def build():
        data = {"image": photo()}
        if kind in ("mask", "both"):
            data["mask"] = class_mask(dtype)
        if kind in ("keypoints", "both"):
            data["keypoints"] = np.array(points, copy=True)
        return data
    return build


# ---- one call, and a call against its rendering -----------------------------------------------


@dataclasses.dataclass
class Outcome:
    returned_record: bool
    record: dict
    originals: dict     # key -> (the caller's object, a copy of its values)
    error: Exception
    states: tuple


def outcome(fn, seed, build, *args, **kwargs):
    random.seed(seed)
    np.random.seed(seed)
    data = build()
    originals = {k: (v, v.copy() if isinstance(v, np.ndarray) else v) for k, v in data.items()}
    try:
        result, error = fn(data, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error = None, e
    return Outcome(result is data, data, originals, error, (random.getstate(), np.random.get_state()[1].tolist()))


def assert_callers_arrays_unchanged(o):
    for key, (array, values) in o.originals.items():
        if isinstance(array, np.ndarray):
            assert array.dtype == values.dtype, key
            np.testing.assert_array_equal(array, values, err_msg=key)  # NaN equals NaN here


def describe(o):
    """What the record holds, relative to the caller's arrays."""
    out = []
    for key, value in o.record.items():
        if isinstance(value, np.ndarray):
            views = sorted(k for k, (a, _) in o.originals.items()
                           if isinstance(a, np.ndarray) and np.shares_memory(a, value))
            same = o.originals.get(key, (None,))[0] is value
            out.append((key, value.dtype.str, value.shape, same, tuple(views)))
        else:
            out.append((key, repr(value)))
    return out


def assert_matches(native, rendering, seed, build, **kwargs):
    got = outcome(native, seed, build, **kwargs)
    want = outcome(rendering, seed, build, **kwargs)
    assert type(got.error) is type(want.error), (got.error, want.error)
    if want.error is not None and not isinstance(want.error, cv2.error):
        assert str(got.error) == str(want.error)
    assert got.states == want.states, "different draws"
    assert_callers_arrays_unchanged(got)
    if want.error is None:
        assert got.returned_record
        assert describe(got) == describe(want)
        for key in want.record:
            a, b = got.record[key], want.record[key]
            if isinstance(b, np.ndarray):
                np.testing.assert_array_equal(a, b, err_msg=key)
    else:
        # A failing call leaves the record as it was: same keys, same objects.
        assert [(k, id(v)) for k, v in got.record.items()] == \
            [(k, id(a)) for k, (a, _) in got.originals.items()]
    return got


CROPS = [(single_region_crop, R.single_region_crop), (multi_region_crop, R.multi_region_crop)]
CROP_IDS = ["single", "multi"]

SELECTORS = [None, 0, 1, 2, 3, 5, -1, True, False, 2.0, 1.5, (1, 3), [3], (2, 0, 2), (1, 7), [0],
             np.int64(2), np.uint8(1), np.array(3), np.float32(1), np.bool_(True), "2", (None,),
             (np.bool_(True), np.uint64(3)), (np.int8(-1), np.float32(2))]
PADDINGS = [None, 0, 3, 3.7, -2, True, (2, 5), [0, 9], (2, 5, 9), np.int64(4), np.float32(3), "3", 500]
SIZES = [False, True, 1, 1.0, 2, "yes"]


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("kind", ["mask", "keypoints", "both"])
@pytest.mark.parametrize("class_num", SELECTORS, ids=repr)
def test_selectors_match_rendering(native, rendering, kind, class_num):
    for seed in range(6):
        assert_matches(native, rendering, seed, make(kind), class_num=class_num,
                       padding=(0, 6), constant_size=seed % 2 == 0)


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("kind", ["mask", "keypoints", "both"])
@pytest.mark.parametrize("padding", PADDINGS, ids=repr)
@pytest.mark.parametrize("constant_size", SIZES, ids=repr)
def test_paddings_and_stretch_match_rendering(native, rendering, kind, padding, constant_size):
    for seed in range(3):
        assert_matches(native, rendering, seed, make(kind), padding=padding, constant_size=constant_size)


MASK_DTYPES = [np.uint8, np.int8, np.uint16, np.int16, np.int32, np.uint32, np.int64, np.uint64,
               np.float32, np.float64, np.float16, bool, ">u2"]


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("dtype", MASK_DTYPES, ids=str)
@pytest.mark.parametrize("bg_mask", [0, 0.0, 1, -1, 300], ids=repr)
def test_class_masks_of_every_element_type(native, rendering, dtype, bg_mask):
    for class_num in [None, 1, 2, 2.0, (3, 1), np.int16(3), np.float64(1.0), 300,
                      (np.int16(3), np.uint64(1)), (np.float32(2.0), np.float64(1.0)), (np.int64(-1), 2.5),
                      (np.bool_(True),)]:
        for seed in range(3):
            assert_matches(native, rendering, seed, make("mask", dtype), bg_mask=bg_mask,
                           class_num=class_num, padding=2)


def misaligned(a):
    """A copy of `a` whose data starts one byte past an aligned address."""
    buf = np.zeros(a.nbytes + 1, np.uint8)
    out = np.frombuffer(buf.data, a.dtype, a.size, 1).reshape(a.shape)
    out[...] = a
    return out


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("layout", ["fortran", "strided", "reversed", "readonly", "misaligned"])
def test_class_masks_of_any_layout(native, rendering, layout):
    def build():
        data = make("both")()
        m = data["mask"]
        if layout == "misaligned":
            m = misaligned(m.astype(np.uint16))
            data["image"] = misaligned(data["image"])
        elif layout == "fortran":
            m = np.asfortranarray(m)
        elif layout == "strided":
            m = np.repeat(np.repeat(m, 2, axis=0), 2, axis=1)[::2, ::2]
        elif layout == "reversed":
            m = m[::-1, ::-1].copy()[::-1, ::-1]
        else:
            m.flags.writeable = False
        data["mask"] = m
        return data
    for class_num in [None, 2, (1, 3)]:
        for seed in range(4):
            assert_matches(native, rendering, seed, build, class_num=class_num, padding=1)


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("points", ["float64", "float32", "int64", "empty", "one-row"])
def test_keypoint_arrays(native, rendering, points):
    """Polygons of other element types reach OpenCV as they are; with no rows nothing is chosen."""
    rows = {"float64": POLYGONS.astype(np.float64) + 0.25, "float32": POLYGONS.astype(np.float32),
            "int64": POLYGONS.astype(np.int64), "empty": np.zeros((0, 12), np.int32),
            "one-row": POLYGONS[:1]}[points]
    for kind in ["keypoints", "both"]:
        for class_num in [None, 0, (0, 2)]:
            for seed in range(3):
                assert_matches(native, rendering, seed, make(kind, points=rows), class_num=class_num,
                               constant_size=seed == 1)


GRIDS = {
    "negative": lambda g: -g,
    "mixed": lambda g: g - 0.5 * np.roll(g, 3, axis=1),
    "nan": lambda g: np.where(g != 0, np.nan, 0.0),
    "negative zero": lambda g: np.where(g != 0, 1.0, -0.0),
    "all negative": lambda g: g - 2.0,
    "float32": lambda g: g.astype(np.float32),
    "int16": lambda g: (3 * g).astype(np.int16) - 1,
    "strided": lambda g: np.repeat(g, 2, axis=1)[:, ::2],
    "misaligned": misaligned,
}


@pytest.mark.parametrize("native, rendering", CROPS, ids=CROP_IDS)
@pytest.mark.parametrize("grid", list(GRIDS))
def test_polygon_grids_of_any_values(native, rendering, grid, monkeypatch):
    """The crops take whatever grid their `outline_raster` returns: its
    non-zero values, its largest value and its union with a class region."""
    def fake(data, kp_index=None, one_class_only=False):
        return GRIDS[grid](R.outline_raster(data, kp_index, one_class_only))
    monkeypatch.setattr(single_module, "outline_raster", fake)
    monkeypatch.setattr(multi_module, "outline_raster", fake)
    monkeypatch.setattr(R, "outline_raster", fake)
    for kind in ["keypoints", "both"]:
        for class_num in [None, 0, 2, (0, 2)]:
            for seed in range(3):
                assert_matches(native, rendering, seed, make(kind), class_num=class_num, padding=1)


# ---- the Parts' worked examples ----------------------------------------------------------------


def square_record():
    mask = np.zeros((100, 100), np.uint8)
    mask[10:21, 30:46] = 1
    points = np.array([[30, 10, 45, 10, 45, 20, 30, 20]], np.int32)
    return mask, points


def test_single_crop_of_a_class():
    mask, _ = square_record()
    image = photo(100, 100)
    data = {"image": image, "mask": mask}
    assert single_region_crop(data, class_num=1, padding=5) is data
    assert data["image"].shape == (21, 26, 3) and data["mask"].shape == (21, 26)
    assert np.shares_memory(data["image"], image) and np.shares_memory(data["mask"], mask)
    data["image"][0, 0] = 7  # the cut is a view of the caller's image
    assert (image[5, 25] == 7).all()
    data = {"image": image, "mask": mask}
    single_region_crop(data, class_num=1, padding=5, constant_size=True)
    assert data["image"].shape == (100, 100, 3) and set(np.unique(data["mask"])) <= {0, 1}


@pytest.mark.parametrize("constant_size, expected", [
    (False, [[5, 5, 20, 5, 20, 15, 5, 15]]),
    (True, [[19, 23, 76, 23, 76, 71, 19, 71]]),
    (2, [[5, 5, 20, 5, 20, 15, 5, 15]]),      # 2 is not equal to True
])
def test_single_crop_of_a_polygon(constant_size, expected):
    _, points = square_record()
    data = {"image": photo(100, 100), "keypoints": points}
    single_region_crop(data, class_num=0, padding=5, constant_size=constant_size)
    np.testing.assert_array_equal(data["keypoints"], expected)
    assert data["keypoints"].dtype == np.int32
    assert data["image"].shape == ((100, 100, 3) if constant_size is True else (21, 26, 3))


def test_callers_keypoints_are_never_written():
    points = POLYGONS.copy()
    for fn, class_num in [(single_region_crop, 1), (multi_region_crop, (2, 0, 2))]:
        data = {"image": photo(), "keypoints": points}
        fn(data, class_num=class_num, padding=3, constant_size=True)
        np.testing.assert_array_equal(points, POLYGONS)
        assert data["keypoints"] is not points
    data = {"image": photo(), "keypoints": points}
    multi_region_crop(data, class_num=(2, 0, 2))
    assert data["keypoints"].shape[0] == 3
    np.testing.assert_array_equal(data["keypoints"][1], data["keypoints"][2])


@pytest.mark.parametrize("fn", [single_region_crop, multi_region_crop], ids=CROP_IDS)
def test_records_with_both_labels_are_cut_by_one_box(fn):
    mask, points = square_record()
    mask[60:70, 60:70] = 2
    points = np.array([[0, 0, 5, 0, 5, 5, 0, 5],
                       [62, 61, 68, 61, 68, 68, 62, 68]], np.int32)  # row 1 over class 2
    image = photo(100, 100)
    data = {"image": image, "mask": mask, "keypoints": points}
    fn(data, class_num=(1,) if fn is multi_region_crop else 1, padding=2)
    # Class 1 (rows 10-20, columns 30-45) and polygon 1 (rows 61-68,
    # columns 62-68) in one box, padded by 2.
    np.testing.assert_array_equal(data["mask"], mask[8:71, 28:71])
    np.testing.assert_array_equal(data["image"], image[8:71, 28:71])
    np.testing.assert_array_equal(data["keypoints"], [[34, 53, 40, 53, 40, 60, 34, 60]])


# ---- M4.3: failing calls --------------------------------------------------------------------------


class Picky(dict):
    """A record that refuses to store "mask"."""

    def __setitem__(self, key, value):
        if key == "mask":
            raise RuntimeError("no")
        super().__setitem__(key, value)


@pytest.mark.parametrize("fn", [single_region_crop, multi_region_crop], ids=CROP_IDS)
def test_failing_calls_leave_the_record_as_it_was(fn):
    # A record that is not exactly a dict fails in outline_raster.
    o = outcome(fn, 0, lambda: Picky(make("mask")()))
    assert isinstance(o.error, RuntimeError)
    assert [(k, v) for k, v in o.record.items()] == [(k, a) for k, (a, _) in o.originals.items()]
    for build, error in [
        (lambda: Picky(make("both")()), TypeError),
        (make("both", points=POLYGONS.astype(np.int16)), cv2.error),
    ]:
        o = outcome(fn, 0, build, class_num=1, padding=2)
        assert isinstance(o.error, error)
        assert [(k, v) for k, v in o.record.items()] == [(k, a) for k, (a, _) in o.originals.items()]
        assert_callers_arrays_unchanged(o)


def test_multi_crop_listed_rows_out_of_range_change_nothing():
    o = outcome(multi_region_crop, 0, make("both"), class_num=(1, 7))
    assert isinstance(o.error, IndexError)
    assert o.record["mask"] is o.originals["mask"][0]


# ---- messages and the order of draws ----------------------------------------------------------------


@pytest.mark.parametrize("fn", [single_region_crop, multi_region_crop], ids=CROP_IDS)
def test_messages(fn):
    state = random.getstate()
    with pytest.raises(Exception, match="^No type of label is found, it should either be keypoints, mask or both$"):
        fn({"image": photo()}, prob=0)
    assert random.getstate() == state
    for kwargs in [{"class_num": []}, {"class_num": (0, 1)}, {"class_num": [2, 0.0]}]:
        with pytest.raises(Exception, match=r"^Wrong class_num type: it should be a number or a tuple/list "
                                             r"that not contains bg_mask\.$") as e:
            fn(make("both")(), **kwargs)
        assert type(e.value) is Exception
    with pytest.raises(Exception, match=r"^Wrong padding length: it should be a number or a tuple/list "
                                         r"that not contains bg_mask\.$"):
        fn(make("mask")(), padding=(5,))
    with pytest.raises(ValueError):
        fn(make("mask")(), padding=(5, 2))
    # The gate comes before the padding and the selector.
    data = make("mask")()
    assert fn(data, prob=-1, padding=(5,), class_num=[]) is data
    # A listed bg_mask is a polygon row for a keypoints-only record.
    fn(make("keypoints")(), class_num=(0,))


def test_missing_image():
    with pytest.raises(KeyError):
        single_region_crop({"mask": class_mask()}, prob=-1)   # read before the gate
    data = {"mask": class_mask()}
    assert multi_region_crop(data, prob=-1) is data           # read after it
    with pytest.raises(KeyError):
        multi_region_crop(data)


def test_traceback_entries():
    with pytest.raises(Exception) as e:
        single_region_crop({"image": photo()})
    assert [n for n, _, _ in package_entries(e.value)] == ["tarv.core.single_region_crop.single_region_crop"]
    with pytest.raises(TypeError) as e:
        multi_region_crop(Picky(make("keypoints")()))
    assert [n for n, _, _ in package_entries(e.value)][0] == "tarv.core.multi_region_crop.multi_region_crop"


def test_numpy_integers_count_as_host_ints():
    """A NumPy integer selector is a class value (single) or a count (multi); a
    NumPy float32, or a NumPy bool where NumPy refuses it as an index, is no selector."""
    for value, same_as in [(np.int64(2), 2), (np.uint8(1), 1), (np.array(3), 3), (np.float32(2), None)]:
        for fn in (single_region_crop, multi_region_crop):
            for kind in ["mask", "keypoints", "both"]:
                a = outcome(fn, 3, make(kind), class_num=value, padding=np.int16(2))
                b = outcome(fn, 3, make(kind), class_num=same_as, padding=2)
                assert describe(a) == describe(b) and a.states == b.states
                for key in a.record:
                    np.testing.assert_array_equal(a.record[key], b.record[key])


# ---- tight_crop --------------------------------------------------------------------------------------


def region(rows, cols, h=100, w=100, dtype=np.uint8):
    m = np.zeros((h, w), dtype)
    m[rows, cols] = 1
    return m


@pytest.mark.parametrize("mask, padding, box", [
    (region(slice(10, 21), slice(30, 46)), 5, [5, 25, 21, 26]),
    (region(slice(10, 21), slice(30, 46)), 0, [10, 30, 11, 16]),
    (region(40, 7), 0, [40, 7, 1, 1]),
    (region(slice(0, 3), slice(0, 3)), 3, [0, 0, 6, 6]),
    (region(99, 99), 0, [99, 99, 1, 1]),
    (region(50, 50), 1000, [0, 0, 100, 100]),
    (region(slice(10, 21), slice(30, 46)), -3, [13, 33, 5, 10]),
    (region(slice(10, 12), slice(30, 46)), -3, [13, 33, -4, 10]),
    (region(slice(10, 21), slice(30, 46), dtype=np.float64), 5, [5, 25, 21, 26]),
    (region([3, 90], [5, 80]), 0, [3, 5, 88, 76]),       # separate blobs: one box
])
def test_tight_crop_boxes(mask, padding, box):
    image = photo(100, 100)
    crop, got = tight_crop(image, mask, padding)
    assert type(got) is list and got == box
    want_crop, want_box = R.tight_crop(image, mask, padding)
    assert [type(v) for v in got] == [type(v) for v in want_box]
    np.testing.assert_array_equal(crop, want_crop)
    assert crop.base is image or np.shares_memory(crop, image) or crop.size == 0


@pytest.mark.parametrize("dtype", [np.uint8, np.int8, np.int16, np.int32, np.uint32, np.int64, np.uint64,
                                   np.float32, np.float64, np.float16, bool], ids=str)
def test_tight_crop_sums_like_numpy(dtype):
    """Rows and columns count when their sums are non-zero: cancelling values
    do not, wrapped 64-bit sums do not, NaN does."""
    rng = np.random.default_rng(1)
    image = photo(20, 30)
    for trial in range(40):
        m = np.zeros((20, 30))
        r0, c0 = rng.integers(0, 15, 2)
        m[r0:r0 + rng.integers(1, 6), c0:c0 + rng.integers(1, 15)] = rng.integers(-3, 4)
        if trial % 3 == 0:
            m[rng.integers(0, 20), rng.integers(0, 30)] = -m.max()
        if dtype in (np.uint8, np.uint32, np.uint64, bool):
            m = np.abs(m)
        mask = m.astype(dtype)
        if trial % 4 == 1:
            mask = mask.T.copy().T[:, ::-1]
        for padding in (0, 2):
            try:
                want = R.tight_crop(image, mask, padding)
            except IndexError:
                with pytest.raises(IndexError, match="^index 0 is out of bounds for axis 0 with size 0$"):
                    tight_crop(image, mask, padding)
                continue
            got = tight_crop(image, mask, padding)
            assert got[1] == want[1]
            np.testing.assert_array_equal(got[0], want[0])
    wrapped = np.zeros((4, 4), np.uint64)
    wrapped[1, 1] = wrapped[2, 1] = 2 ** 63   # column 1 sums to 0 (mod 2**64)
    wrapped[1, 2] = 1
    assert tight_crop(image, wrapped, 0)[1] == R.tight_crop(image, wrapped, 0)[1]
    nan = np.zeros((4, 4))
    nan[2, 3] = np.nan
    assert tight_crop(image, nan, 0)[1] == [2, 3, 1, 1]


def test_tight_crop_failures():
    image = photo(10, 10)
    with pytest.raises(IndexError):
        tight_crop(image, np.zeros((10, 10)), 0)
    with pytest.raises(ValueError, match=r"^too many values to unpack \(expected 2\)$"):
        tight_crop(image, np.ones((2, 2, 2)), 0)
    with pytest.raises(AttributeError):
        tight_crop(image, [[1]], 0)
    with pytest.raises(TypeError):
        tight_crop(image, region(3, 3, 10, 10), None)
    with pytest.raises(TypeError):
        tight_crop(image, region(3, 3, 10, 10), 1.5)
    # A float padding that clamps every bound gives the whole image.
    crop, box = tight_crop(image, region(3, 3, 10, 10), 20.5)
    assert box == [0, 0, 10, 10] and crop.shape == image.shape
    # An image of another size is cut with the mask's bounds.
    crop, box = tight_crop(photo(5, 5), region(slice(2, 8), slice(2, 8), 10, 10), 0)
    assert box == [2, 2, 6, 6] and crop.shape == (3, 3, 3)
    # A mask that is no array goes through NumPy.
    class Grid(list):
        shape = (2, 3)
    assert tight_crop(image, Grid([[0, 0, 0], [0, 1, 0]]), 0)[1] == [1, 1, 1, 1]


# ---- the modules --------------------------------------------------------------------------------------


@pytest.mark.parametrize("module, name, imports", [
    (single_module, "single_region_crop", ["random", "cv2", "np", "tight_crop", "outline_raster"]),
    (multi_module, "multi_region_crop", ["random", "cv2", "np", "outline_raster", "tight_crop"]),
])
def test_module_layout(module, name, imports):
    names = [k for k in vars(module) if not k.startswith("__")]
    assert names == imports + [name]
    fn = getattr(module, name)
    assert fn.__defaults__ == (0, 1.0, None, None, False)
    assert fn.__code__.co_varnames[:6] == ("data", "bg_mask", "prob", "class_num", "padding", "constant_size")
    if name == "multi_region_crop":
        assert fn.__doc__.startswith("Zoom in several classes in labels, with edges slightly extended.")
    import tarv.utils.tight_crop as tc
    assert [k for k in vars(tc) if not k.startswith("__")] == ["np", "tight_crop"]
