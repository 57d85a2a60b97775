"""tarv.utils.blob_bounds: one box per 8-connected region of each class, in
scan order, for masks of every element type; its errors.

Results are compared exactly with the plain NumPy + cv2 rendering in
render_tilt.py.
"""
import cv2
import numpy as np
import pytest

import render_tilt as R
from tarv.utils.blob_bounds import blob_bounds


def same(a, b):
    return type(a) is type(b) and a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)


def test_boxes_classes_and_order():
    mask = np.zeros((8, 10), np.uint8)
    mask[1:3, 6:9] = 2
    mask[5, 1] = 2
    mask[2, 2] = 1  # joined to the next pixel through a corner only
    mask[3, 3] = 1
    mask[6:8, 7:10] = 1  # touching the border
    mask[0, 9] = 7
    bbox, classes = blob_bounds({"mask": mask})
    assert bbox.dtype == np.int32 and classes.dtype == np.uint8
    assert bbox.tolist() == [[2, 2, 3, 3], [7, 6, 9, 7], [6, 1, 8, 2], [1, 5, 1, 5], [9, 0, 9, 0]]
    assert classes.tolist() == [1, 1, 2, 2, 7]
    # bg_mask names the class that gives no box; None names none.
    assert blob_bounds({"mask": mask}, 2)[1].tolist() == [0, 1, 1, 7]
    assert blob_bounds({"mask": mask}, None)[1].tolist() == [0, 1, 1, 2, 2, 7]


def test_scan_order_on_tall_masks():
    # OpenCV's own label order depends on how it splits the rows; the boxes keep scan order.
    mask = np.zeros((900, 30), np.uint8)
    for row in range(0, 900, 7):
        mask[row, (row * 11) % 29] = 1
    bbox, _ = blob_bounds({"mask": mask})
    assert bbox[:, 1].tolist() == list(range(0, 900, 7))


def noise_mask(h, w, seed, values=4):
    rng = np.random.RandomState(seed)
    mask = rng.randint(0, values, (h, w)).astype(np.uint8)
    return cv2.medianBlur(mask, 3) if h and w else mask


MASKS = {
    "uint8": noise_mask(70, 90, 0),
    "large": noise_mask(600, 800, 1, values=6),
    "int16": noise_mask(50, 60, 2).astype(np.int16) * -300,
    "uint16": noise_mask(50, 60, 3).astype(np.uint16) * 1000,
    "int64": noise_mask(50, 60, 4).astype(np.int64) * (2 ** 40),
    "uint64": noise_mask(50, 60, 4).astype(np.uint64) + np.uint64(2 ** 63),
    "float32 with NaN": np.where(noise_mask(50, 60, 5) == 3, np.nan, noise_mask(50, 60, 5) / 4).astype(np.float32),
    "bool": noise_mask(50, 60, 6) > 1,
    "int8": noise_mask(50, 60, 7).astype(np.int8) - 2,
    "one channel axis": noise_mask(40, 50, 8)[:, :, None],
    "negative strides": noise_mask(60, 80, 9)[::-1, ::-3],
    "big-endian": noise_mask(40, 50, 10).astype(">i4"),
    "uniform": np.full((30, 40), 5, np.uint8),
    "no rows": np.zeros((0, 5), np.uint8),
    "single pixel": np.array([[3]], np.uint8),
}


@pytest.mark.parametrize("name", MASKS)
@pytest.mark.parametrize("bg_mask", [0, 1, None])
def test_matches_rendering(name, bg_mask):
    mask = MASKS[name]
    copy = mask.copy()
    got = blob_bounds({"mask": mask}, bg_mask)
    want = R.blob_bounds({"mask": mask}, bg_mask)
    assert type(got) is tuple and len(got) == 2
    assert same(got[0], want[0])
    np.testing.assert_array_equal(got[1], want[1])
    assert got[1].dtype == want[1].dtype.newbyteorder("=")
    np.testing.assert_array_equal(mask, copy)


@pytest.mark.parametrize("data, error, message", [
    ({"image": 1}, KeyError, "'mask'"),
    ({"mask": [[1, 2]]}, TypeError, "the mask must be a numpy array, not list"),
    ({"mask": np.zeros((4, 5, 3), np.uint8)}, ValueError,
     "blob_bounds needs a (height, width) class mask, not an array of shape (4, 5, 3)"),
    ({"mask": np.zeros(5, np.uint8)}, ValueError,
     "blob_bounds needs a (height, width) class mask, not an array of shape (5,)"),
    ({"mask": np.zeros((4, 5), object)}, TypeError,
     "blob_bounds needs a mask of integer, boolean or floating-point values, not object"),
    ({"mask": np.zeros((4, 5), np.float16)}, TypeError,
     "blob_bounds needs a mask of integer, boolean or floating-point values, not float16"),
])
def test_errors(data, error, message):
    with pytest.raises(error) as e:
        blob_bounds(data)
    assert str(e.value) == message


def test_binding():
    assert blob_bounds.__defaults__ == (0,)
    assert "8-connected" in blob_bounds.__doc__
    mask = noise_mask(20, 20, 0)
    assert same(blob_bounds(data={"mask": mask}, bg_mask=2)[0], R.blob_bounds({"mask": mask}, 2)[0])
    with pytest.raises(TypeError, match=r"^blob_bounds\(\) takes at most 2 positional arguments \(3 given\)$"):
        blob_bounds({}, 0, 1)
