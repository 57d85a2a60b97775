"""Class erasing: single_region_erase and multi_region_erase, against a NumPy rendering."""

import random
import warnings

import cv2
import numpy as np
import pytest

import render_erase
from conftest import package_entries
from tarv.core.multi_region_erase import multi_region_erase
from tarv.core.single_region_erase import single_region_erase

H, W = 24, 32
OPS = {"single": (single_region_erase, render_erase.single_region_erase),
       "multi": (multi_region_erase, render_erase.multi_region_erase)}

# Five polygons: a block, a thin bar, one touching the right and bottom edges,
# a triangle, and one wholly outside the image (its region is empty).
POLYGONS = np.array([
    [2, 2, 9, 2, 9, 8, 2, 8],
    [12, 3, 25, 3, 25, 3, 12, 3],
    [24, 15, 31, 15, 31, 23, 24, 23],
    [4, 14, 14, 14, 9, 21, 9, 21],
    [40, 30, 50, 30, 50, 40, 40, 40],
], np.int32)


def photo(seed=0):
    return np.random.RandomState(seed).randint(0, 256, (H, W, 3)).astype(np.uint8)


def class_mask(dtype=np.uint8, bg=0):
    """Classes 1 (block), 2 (thin bar along the top edge) and 3 (bottom-right corner)."""
    mask = np.full((H, W), bg, dtype)
    mask[3:9, 2:10] = 1
    mask[0, 5:20] = 2
    mask[16:, 25:] = 3
    return mask


class SubDict(dict):
    pass


RECORDS = {
    "mask": lambda: {"image": photo(), "mask": class_mask()},
    "keypoints": lambda: {"image": photo(), "keypoints": POLYGONS.copy()},
    "both": lambda: {"mask": class_mask(), "image": photo(), "keypoints": POLYGONS.copy()},
    "both, no rows": lambda: {"image": photo(), "mask": class_mask(), "keypoints": np.zeros((0, 8), np.int32)},
    "background only": lambda: {"image": photo(), "mask": np.zeros((H, W), np.uint8), "keypoints": POLYGONS[:3].copy()},
    "float mask": lambda: {"image": photo(), "mask": class_mask(np.float64)},
    "float keypoints": lambda: {"image": photo(), "mask": class_mask(), "keypoints": POLYGONS.astype(np.float32)},
    "dict subclass": lambda: SubDict(image=photo(), mask=class_mask(), keypoints=POLYGONS.copy()),
    "column slice": lambda: {"image": np.concatenate([photo(), photo(1)], axis=1)[:, 3:3 + W],
                             "mask": class_mask(), "keypoints": POLYGONS.copy()},
}
SELECTORS = [None, 0, 1, 2, 3, 2.0, 2.5, True, False, -1, -2, -9, 7, (2,), (0,), (None,), [1, 3], [],
             "1", np.int64(2), np.int64(0), np.int8(-1), np.float32(2), np.array(1), np.array([1]), {},
             (3, 1), (1, 7), (4, 5, 6), (2, 7, 2), [-1, 4, 4], (-9, 0), (1.0, 2.5), [0, None]]
FILLS = ["mean", "random", 9, "other", None]


def observe(fn, make, args=(), kwargs=None, seed=11):
    """Everything a call shows: the record, the caller's arrays, the error, both generators."""
    data = make()
    before = dict(data)
    random.seed(seed)
    np.random.seed(seed)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result, error = fn(data, *args, **(kwargs or {})), None
        except Exception as e:  # noqa: BLE001 - compared by the caller
            result, error = None, e
    arrays = {k: v for k, v in before.items() if isinstance(v, np.ndarray)}
    return {
        "returned": result is data,
        "keys": list(data.keys()),
        "same": {k: data[k] is before.get(k) for k in data},
        "shares": {k: np.shares_memory(data[k], v) for k, v in arrays.items() if k in data},
        "values": {k: np.array(v) for k, v in data.items()},
        "callers": {k: np.array(v) for k, v in arrays.items()},
        "error": None if error is None else (type(error), str(error)),
        "random": random.getstate(),
        "np": np.random.get_state()[1].tolist(),
        "warnings": sorted({str(w.message) for w in caught}),
        "before": before,
    }


def assert_same(got, want):
    assert got["error"] == want["error"]
    for key in ("returned", "keys", "same", "shares", "random", "np", "warnings"):
        assert got[key] == want[key], key
    for key in ("values", "callers"):
        assert got[key].keys() == want[key].keys()
        for k in want[key]:
            assert got[key][k].dtype == want[key][k].dtype, (key, k)
            np.testing.assert_array_equal(got[key][k], want[key][k], err_msg="%s %s" % (key, k))


def assert_like_rendering(op, make, *args, seed=11, **kwargs):
    native, rendering = OPS[op]
    got = observe(native, make, args, kwargs, seed)
    assert_same(got, observe(rendering, make, args, kwargs, seed))
    return got


# ---- against the rendering ---------------------------------------------------------------------


@pytest.mark.parametrize("selector", SELECTORS, ids=repr)
@pytest.mark.parametrize("record", sorted(RECORDS))
@pytest.mark.parametrize("op", sorted(OPS))
def test_selectors_match_rendering(op, record, selector):
    assert_like_rendering(op, RECORDS[record], selector, fill_type="random")


@pytest.mark.parametrize("selector", [None, 2, (3, 1)], ids=repr)
@pytest.mark.parametrize("fill_type", FILLS)
@pytest.mark.parametrize("record", sorted(RECORDS))
@pytest.mark.parametrize("op", sorted(OPS))
def test_fills_match_rendering(op, record, fill_type, selector):
    assert_like_rendering(op, RECORDS[record], selector, fill_type=fill_type)


@pytest.mark.parametrize("op", sorted(OPS))
@pytest.mark.parametrize("seed", range(40))
def test_random_selection_many_seeds(op, seed):
    got = assert_like_rendering(op, RECORDS["both"], None, 0, 1.0, "random", seed=seed)
    assert got["error"] is None


@pytest.mark.parametrize("bg_mask,mask", [(1, class_mask()), (0.0, class_mask(np.float32)),
                                          (300, class_mask()), (-1, class_mask(np.int16, bg=-1)),
                                          (np.nan, class_mask(np.float64)), (2.5, class_mask())])
@pytest.mark.parametrize("selector", [None, 1, 2, 3, (1, 2), 5])
@pytest.mark.parametrize("op", sorted(OPS))
def test_background_values(op, selector, bg_mask, mask):
    assert_like_rendering(op, lambda: {"image": photo(), "mask": mask.copy(), "keypoints": POLYGONS.copy()},
                          selector, bg_mask)


@pytest.mark.parametrize("prob", [0.0, 0.3, 1.0, 2, -1])
@pytest.mark.parametrize("op", sorted(OPS))
def test_gate(op, prob):
    for seed in range(8):
        got = assert_like_rendering(op, RECORDS["both"], [], prob=prob, seed=seed)
        if got["error"] is None:  # skipped: the refused selector was not looked at
            assert all(got["same"].values()) and got["keys"] == ["mask", "image", "keypoints"]


# ---- the Part's own cases ------------------------------------------------------------------------


def test_labels_are_required_before_the_image_and_the_gate():
    for fn in (single_region_erase, multi_region_erase):
        state = random.getstate()
        with pytest.raises(Exception) as e:
            fn({"keypoint": 1}, prob=0)
        assert str(e.value) == "No type of label is found, it should either be keypoints, mask or both"
        assert random.getstate() == state
        with pytest.raises(KeyError):
            fn({"mask": class_mask()}, prob=0)
        assert random.getstate() == state


def test_single_erase_effects_on_the_callers_arrays():
    image, mask, points = photo(), class_mask(), POLYGONS.copy()
    data = {"image": image, "mask": mask, "keypoints": points}
    assert single_region_erase(data, 1, fill_type=0) is data
    assert data["mask"] is mask and data["image"] is image
    assert not (mask == 1).any() and (image[3:9, 2:10] == 0).all()
    np.testing.assert_array_equal(points, POLYGONS)  # the caller's keypoints stay
    np.testing.assert_array_equal(data["keypoints"], POLYGONS[[0, 2, 3, 4]])


def test_multi_erase_index_rule_worked_example():
    data = {"image": photo(), "keypoints": POLYGONS.copy()}
    multi_region_erase(data, (3, 1), fill_type=0)
    np.testing.assert_array_equal(data["keypoints"], POLYGONS[[0, 2, 4]])
    expected = photo()
    for row in (1, 3):
        cv2.fillPoly(expected, POLYGONS[row].reshape(1, -1, 2), 0)
    np.testing.assert_array_equal(data["image"], expected)


def test_multi_erase_writes_back_even_when_nothing_is_erased():
    data = RECORDS["both"]()
    before = dict(data)
    multi_region_erase(data, 0)
    assert all(data[k] is before[k] for k in data)
    np.testing.assert_array_equal(data["mask"], class_mask())


def test_unknown_fill_string_erases_labels_and_leaves_image():
    for fn in (single_region_erase, multi_region_erase):
        data = RECORDS["both"]()
        fn(data, (1,), fill_type="MEAN")
        np.testing.assert_array_equal(data["image"], photo())
        assert not (data["mask"] == 1).any() and len(data["keypoints"]) == 4


# ---- mends -------------------------------------------------------------------------------------------

NUMPY_2 = int(np.__version__.split(".")[0]) >= 2
# A background the class mask cannot store: NumPy 2 refuses it when the
# erased classes are reset (NumPy 1.x wraps it, tested below).
BACKGROUND_THE_MASK_CANNOT_STORE = [
    ("single", "both", (1, 300), {}, OverflowError, "Python integer 300 out of bounds for uint8"),
    ("multi", "both", ((1, 2), 300), {}, OverflowError, "Python integer 300 out of bounds for uint8"),
] if NUMPY_2 else []
FAILURES = [
    # op, record, args, kwargs, error type, message (None: the library's own)
    ("single", "float keypoints", (1,), {}, cv2.error, None),
    ("multi", "float keypoints", (None,), {}, cv2.error, None),
    ("single", "dict subclass", (1,), {}, TypeError,
     "Argument 'data' has incorrect type (expected dict, got SubDict)"),
    ("multi", "dict subclass", (2,), {}, TypeError,
     "Argument 'data' has incorrect type (expected dict, got SubDict)"),
    ("single", "both", (-9,), {}, IndexError, None),
    *BACKGROUND_THE_MASK_CANNOT_STORE,
    ("single", "keypoints", (1,), {"fill_type": 300}, OverflowError, "Python integer 300 out of bounds for uint8"),
    ("multi", "both", ((3, 1),), {"fill_type": -1}, OverflowError, "Python integer -1 out of bounds for uint8"),
    ("multi", "both", ((1, 2),), {"fill_type": None}, Exception,
     "Wrong fill_type! It should be 'mean', 'random' or an int pixel number"),
    ("multi", "both", ([1, None],), {}, TypeError, None),
    ("multi", "both", (-1,), {}, ValueError, None),
    ("multi", "keypoints", ((np.nan,),), {}, ValueError, "cannot convert float NaN to integer"),
]


@pytest.mark.skipif(NUMPY_2, reason="NumPy 2 refuses to store the background")
@pytest.mark.parametrize("op,args", [("single", (1, 300)), ("multi", ((1, 2), 300))])
def test_background_the_mask_cannot_store_is_stored_as_numpy_1_stores_it(op, args):
    # NumPy 1.x stores 300 in an 8-bit mask as 44 (with a DeprecationWarning
    # from 1.24 on); the erased classes then hold that value.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        got = assert_like_rendering(op, RECORDS["both"], *args, fill_type="random")
    assert got["error"] is None


@pytest.mark.parametrize("op,record,args,kwargs,kind,message", FAILURES)
def test_failing_call_leaves_record_as_it_was(op, record, args, kwargs, kind, message):
    got = assert_like_rendering(op, RECORDS[record], *args, fill_type=kwargs.get("fill_type", "random"))
    assert got["error"][0] is kind and (message is None or got["error"][1] == message)
    assert got["keys"] == list(got["before"])
    assert all(got["same"].values())
    fresh = RECORDS[record]()
    for k, v in got["callers"].items():
        np.testing.assert_array_equal(v, fresh[k])


@pytest.mark.parametrize("selector,bg_mask", [(0, 0), (0.0, 0), (False, 0), (np.int64(0), 0), (True, 1),
                                              (np.uint8(1), 1.0)])
def test_single_erase_refuses_a_number_equal_to_the_background(selector, bg_mask):
    data = RECORDS["both"]()
    before = dict(data)
    random.seed(5)
    with pytest.raises(Exception) as e:
        single_region_erase(data, selector, bg_mask)
    assert str(e.value) == "Wrong class_num type: it should be a number or a tuple/list that not contains bg_mask."
    after = random.getstate()
    random.seed(5)
    random.random()
    assert after == random.getstate()  # only the gate drew
    assert all(data[k] is before[k] for k in data)
    np.testing.assert_array_equal(data["mask"], class_mask())
    # Without a class mask the value is a polygon row.
    data = {"image": photo(), "keypoints": POLYGONS.copy()}
    single_region_erase(data, selector, bg_mask, fill_type=0)
    assert len(data["keypoints"]) == 4


def test_numpy_integers_select_as_host_integers():
    for value in (np.int64(2), np.uint16(2), np.array(2)):
        for op in OPS:
            got = assert_like_rendering(op, RECORDS["both"], value)
            want = assert_like_rendering(op, RECORDS["both"], 2)
            assert got["random"] == want["random"]
            for k in ("mask", "keypoints", "image"):
                np.testing.assert_array_equal(got["values"][k], want["values"][k])
    for value in (np.float32(2), np.array([2]), "2"):
        with pytest.raises(Exception) as e:
            multi_region_erase(RECORDS["both"](), value)
        assert str(e.value) == "Wrong class_num type: it should be a tuple/list that not contains bg_mask."


@pytest.mark.parametrize("rows,left", [([-1, 4, 4], [0, 1, 2, 3]), ([-5, 0, 0.0], [1, 2, 3, 4]),
                                       ([2, -3], [0, 1, 3, 4]), ([-6, 9, 1], [0, 2, 3, 4]),
                                       ([True, 1, 3.7], [0, 2, 4])])
def test_multi_erase_resolves_negative_and_repeated_rows(rows, left):
    data = {"image": photo(), "keypoints": POLYGONS.copy()}
    multi_region_erase(data, rows, fill_type=0)
    np.testing.assert_array_equal(data["keypoints"], POLYGONS[left])
    expected = photo()
    for row in sorted(set(range(5)) - set(left)):
        cv2.fillPoly(expected, POLYGONS[row].reshape(1, -1, 2), 0)
    np.testing.assert_array_equal(data["image"], expected)


# ---- the modules -------------------------------------------------------------------------------------


@pytest.mark.parametrize("fn", [single_region_erase, multi_region_erase], ids=lambda f: f.__name__)
def test_module_names_defaults_and_reports(fn):
    import importlib
    module = importlib.import_module(fn.__module__)
    assert fn.__defaults__ == (None, 0, 1.0, "mean")
    assert {"random", "cv2", "np", "void_paint", "outline_raster", "DELETED_FILL_MEAN",
            "FIT_RANDOM", "LIGHT_LOG"} <= set(vars(module))
    with pytest.raises(Exception) as e:
        fn({"image": photo(), "mask": class_mask()}, [])
    assert [entry[0] for entry in package_entries(e.value)] == ["%s.%s" % (fn.__module__, fn.__name__)]
    with pytest.raises(TypeError) as e:
        fn()
    assert str(e.value) == "%s() takes at least 1 positional argument (0 given)" % fn.__name__
    if fn is multi_region_erase:
        assert fn.__doc__.startswith("Delete several classes in labels, then fill the regions using certain methods.")
