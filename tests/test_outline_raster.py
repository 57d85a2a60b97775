"""Polygon labels rasterised into a class mask."""

import random

import cv2
import numpy as np
import pytest

from tarv.utils.outline_raster import outline_raster

H, W = 24, 32
# Three overlapping squares; (11, 9) lies in all three.
SQUARES = np.array([
    [2, 2, 14, 2, 14, 14, 2, 14],
    [6, 4, 18, 4, 18, 16, 6, 16],
    [10, 8, 22, 8, 22, 20, 10, 20],
], np.int32)
IN_ALL = (9, 11)       # (row, column)
ONLY_FIRST = (3, 3)
ONLY_LAST = (19, 21)


def rendered(height, width, polygons, value=1):
    """A plain OpenCV rendering of the given rows, each with its value."""
    mask = np.zeros((height, width))
    for row, v in zip(polygons, value if isinstance(value, list) else [value] * len(polygons)):
        if np.size(row):  # a polygon without vertices paints nothing
            cv2.fillPoly(mask, np.asarray(row).reshape(1, -1, 2), v)
    return mask


def plain_rendering(data, kp_index=None, one_class_only=False):
    """The mask the rasteriser must give, rendered with NumPy and OpenCV."""
    height, width = data["image"].shape[:2]
    if isinstance(kp_index, int):
        return rendered(height, width, [data["keypoints"][kp_index]])
    if isinstance(kp_index, list):
        return rendered(height, width, [data["keypoints"][k] for k in kp_index])
    rows = list(data["keypoints"])
    values = [1 if one_class_only else i + 1 for i in range(len(rows))]
    return rendered(height, width, rows, values)


@pytest.fixture
def record():
    return {"image": np.zeros((H, W, 3), np.uint8), "keypoints": SQUARES.copy()}


CASES = [
    # kp_index, one_class_only, values present in the mask
    (None, False, {0, 1, 2, 3}),
    (None, True, {0, 1}),
    (0, False, {0, 1}),
    (2, True, {0, 1}),
    (-1, False, {0, 1}),
    ([2, 0], False, {0, 1}),
    ([1, 1], True, {0, 1}),
    ([], False, {0}),
    # Not an int and not a list: every polygon.
    ((0, 2), False, {0, 1, 2, 3}),
    (np.int64(1), False, {0, 1, 2, 3}),
    (np.int32(0), True, {0, 1}),
    (1.0, False, {0, 1, 2, 3}),
    (True, False, {0, 1}),
    (False, False, {0}),  # selects no row: a polygon without vertices
]


@pytest.mark.parametrize("kp_index, one_class_only, values", CASES,
                         ids=[repr(c[0]) + "-" + str(c[1]) for c in CASES])
def test_matches_plain_rendering(record, kp_index, one_class_only, values, seeded):
    state = random.getstate(), np.random.get_state()[1].copy()
    mask = outline_raster(record, kp_index, one_class_only)
    assert mask.dtype == np.float64 and mask.shape == (H, W)
    np.testing.assert_array_equal(mask, plain_rendering(record, kp_index, one_class_only))
    assert set(np.unique(mask)) == values
    assert random.getstate() == state[0]
    np.testing.assert_array_equal(np.random.get_state()[1], state[1])


def test_overlaps_keep_the_last_painted_polygon(record):
    mask = outline_raster(record)
    assert mask[IN_ALL] == 3.0 and mask[ONLY_FIRST] == 1.0 and mask[ONLY_LAST] == 3.0
    assert mask[(4, 12)] == 2.0  # first and second overlap
    union = outline_raster(record, one_class_only=True)
    np.testing.assert_array_equal(union, (mask > 0).astype(float))


def test_selected_polygons_are_painted_with_one(record):
    # one_class_only has no effect outside the all-polygons case.
    mask = outline_raster(record, [2, 0], False)
    assert mask[IN_ALL] == 1.0 and mask[ONLY_FIRST] == 1.0 and mask[ONLY_LAST] == 1.0
    np.testing.assert_array_equal(outline_raster(record, -1), rendered(H, W, [SQUARES[2]]))


@pytest.mark.parametrize("kp_index", [(0, 2), np.int64(1), np.int64(0)])
def test_tuple_and_numpy_integer_paint_every_polygon(record, kp_index):
    np.testing.assert_array_equal(outline_raster(record, kp_index), outline_raster(record))


def test_true_indexes_the_container_with_itself(record):
    # A NumPy array selected with True yields all rows at once: one polygon
    # through every vertex.
    np.testing.assert_array_equal(outline_raster(record, True),
                                  rendered(H, W, [SQUARES.reshape(-1)]))
    # A list of rows takes True as the index 1.
    rows = {"image": record["image"], "keypoints": list(SQUARES)}
    np.testing.assert_array_equal(outline_raster(rows, True), rendered(H, W, [SQUARES[1]]))


@pytest.mark.parametrize("keypoints", [
    pytest.param(SQUARES.astype(np.int64), id="int64"),
    pytest.param(np.asfortranarray(SQUARES), id="fortran-order"),
    pytest.param(np.ascontiguousarray(SQUARES[:, ::-1])[:, ::-1], id="reversed-view"),
    pytest.param(np.repeat(SQUARES, 2, axis=1)[:, ::2], id="strided-view"),
    pytest.param(list(SQUARES), id="list-of-rows"),
    pytest.param(tuple(SQUARES.astype(np.int64)), id="tuple-of-int64-rows"),
])
@pytest.mark.parametrize("kp_index", [None, 1, [0, 2]])
def test_keypoint_containers_and_layouts(record, keypoints, kp_index):
    data = {"image": record["image"], "keypoints": keypoints}
    np.testing.assert_array_equal(outline_raster(data, kp_index), outline_raster(record, kp_index))


@pytest.mark.parametrize("offset, painted", [
    ((-10, -10), True),    # partly outside: only the inside part
    ((100, 0), False),     # wholly outside, right
    ((0, -100), False),    # wholly outside, above
])
def test_polygons_outside_the_image(record, offset, painted):
    shifted = SQUARES.copy()
    shifted[:, 0::2] += offset[0]
    shifted[:, 1::2] += offset[1]
    data = {"image": record["image"], "keypoints": shifted}
    mask = outline_raster(data)
    assert mask.shape == (H, W)
    assert bool(mask.any()) == painted
    np.testing.assert_array_equal(mask, plain_rendering(data))


@pytest.mark.parametrize("image", [
    np.zeros((H, W), np.uint8), np.zeros((H, W, 4), np.float32), np.zeros((H, W, 1, 2)),
])
def test_mask_takes_height_and_width_of_the_image(image):
    mask = outline_raster({"image": image, "keypoints": SQUARES})
    assert mask.shape == (H, W) and mask.dtype == np.float64


@pytest.mark.parametrize("data, kp_index", [
    pytest.param({"image": np.zeros((H, W)), "keypoints": np.zeros((0, 8), np.int32)}, None,
                 id="no-rows"),
    pytest.param({"image": np.zeros((H, W))}, [], id="empty-list-without-keypoints"),
    pytest.param({"image": np.zeros((H, W)), "keypoints": np.zeros((3, 0), np.int32)}, None,
                 id="empty-int32-rows"),
    pytest.param({"image": np.zeros((H, W)), "keypoints": np.zeros((3, 0), np.int64)}, None,
                 id="empty-int64-rows"),
    pytest.param({"image": np.zeros((H, W)), "keypoints": np.zeros((3, 0), np.int64)}, [0, 2],
                 id="empty-int64-rows-listed"),
    pytest.param({"image": np.zeros((H, W)), "keypoints": np.zeros((3, 0), np.int32)}, 1,
                 id="empty-int32-row-single"),
])
def test_nothing_to_paint_gives_an_all_zero_mask(data, kp_index):
    mask = outline_raster(data, kp_index)
    assert mask.shape == (H, W) and mask.dtype == np.float64
    assert not mask.any()


def test_caller_arrays_and_record_stay_unchanged(record):
    image, keypoints = record["image"], record["keypoints"]
    before = {k: v.copy() for k, v in record.items()}
    for kp_index in (None, 1, [0, 2]):
        mask = outline_raster(record, kp_index, True)
        assert not np.shares_memory(mask, image) and not np.shares_memory(mask, keypoints)
    assert set(record) == {"image", "keypoints"}
    assert record["image"] is image and record["keypoints"] is keypoints
    for k, v in before.items():
        np.testing.assert_array_equal(record[k], v)
    assert outline_raster(record) is not outline_raster(record)


def test_truth_of_one_class_only_is_needed_only_per_row(record):
    ambiguous = np.array([1, 2])
    with pytest.raises(ValueError, match="truth value of an array"):
        outline_raster(record, None, ambiguous)
    no_rows = {"image": record["image"], "keypoints": np.zeros((0, 8), np.int32)}
    assert not outline_raster(no_rows, None, ambiguous).any()
    np.testing.assert_array_equal(outline_raster(record, 0, ambiguous), outline_raster(record, 0))
    np.testing.assert_array_equal(outline_raster(record, [1], ambiguous),
                                  outline_raster(record, 1))


class CountedTruth:
    def __init__(self, value):
        self.value, self.calls = value, 0

    def __bool__(self):
        self.calls += 1
        return self.value


@pytest.mark.parametrize("kp_index, keypoints, calls", [
    (None, SQUARES, 3), (None, SQUARES[:0], 0), (0, SQUARES, 0), ([0, 1], SQUARES, 0),
])
@pytest.mark.parametrize("value", [False, True])
def test_one_class_only_is_judged_once_per_row_of_the_all_polygons_case(kp_index, keypoints,
                                                                       calls, value):
    flag = CountedTruth(value)
    data = {"image": np.zeros((H, W)), "keypoints": keypoints}
    mask = outline_raster(data, kp_index, flag)
    assert flag.calls == calls
    np.testing.assert_array_equal(mask, plain_rendering(data, kp_index, value))


@pytest.mark.parametrize("kp_index", [None, 0, [1]])
@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.uint8, np.int16])
def test_keypoints_that_are_not_32_bit_integers_raise_cv2_error(record, kp_index, dtype):
    data = {"image": record["image"], "keypoints": SQUARES.astype(dtype)}
    with pytest.raises(cv2.error):
        outline_raster(data, kp_index)


NO_IMAGE = {"keypoints": SQUARES}
FAILURES = [
    # data, kp_index, exception, message part
    (None, None, TypeError, "'NoneType' object is not subscriptable"),
    (NO_IMAGE, None, KeyError, "'image'"),
    (NO_IMAGE, [], KeyError, "'image'"),
    ({"image": [[0]], "keypoints": SQUARES}, None, AttributeError, "shape"),
    ({"image": np.zeros(W), "keypoints": SQUARES}, None, IndexError, "tuple index out of range"),
    ({"image": np.zeros((H, W))}, None, KeyError, "'keypoints'"),
    ({"image": np.zeros((H, W))}, 0, KeyError, "'keypoints'"),
    ({"image": np.zeros((H, W))}, [0], KeyError, "'keypoints'"),
    ({"image": np.zeros((H, W)), "keypoints": SQUARES}, 3, IndexError, "out of bounds"),
    ({"image": np.zeros((H, W)), "keypoints": SQUARES}, [0, 7], IndexError, "out of bounds"),
    ({"image": np.zeros((H, W)), "keypoints": SQUARES[:, :7]}, None, ValueError, "reshape"),
    ({"image": np.zeros((H, W)), "keypoints": SQUARES[:, :7]}, [1], ValueError, "reshape"),
]


@pytest.mark.parametrize("data, kp_index, kind, message", FAILURES,
                         ids=["%s-%s" % (f[2].__name__, f[1]) for f in FAILURES])
def test_failures(data, kp_index, kind, message):
    with pytest.raises(kind) as info:
        outline_raster(data, kp_index)
    assert message in str(info.value)
