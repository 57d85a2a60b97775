"""tarv.core.label_scrub: largest regions kept and closed, thresholds, classes
of value 0, the closing's place, and masks of every kind.

Results are compared exactly with the plain NumPy + cv2 rendering in
render_tilt.py.
"""
from fractions import Fraction

import cv2
import numpy as np
import pytest

import render_tilt as R
from tarv.core.label_scrub import label_scrub


def spoilt(h, w, seed=0, classes=3, noise=0.02):
    """Blobs of each class with specks, stray values and a thin line."""
    rng = np.random.RandomState(seed)
    mask = np.zeros((h, w), np.uint8)
    for value in range(1, classes + 1):
        for _ in range(rng.randint(1, 4)):
            centre = (int(rng.randint(0, w)), int(rng.randint(0, h)))
            cv2.circle(mask, centre, int(rng.randint(2, max(3, min(h, w) // 4))), value, -1)
    mask[h // 2, :] = classes + 1
    specks = rng.rand(h, w) < noise
    mask[specks] = rng.randint(0, classes + 3, specks.sum())
    return mask


def same(a, b):
    return type(a) is type(b) and a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b)


def assert_matches(mask, *args, **kwargs):
    copy = np.array(mask, copy=True)
    try:
        want, expected = R.label_scrub(mask, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared below
        want, expected = None, e
    if expected is not None:
        with pytest.raises(type(expected)) as got:
            label_scrub(mask, *args, **kwargs)
        assert str(got.value) == str(expected)
    else:
        got = label_scrub(mask, *args, **kwargs)
        assert same(got, want)
        assert got is not mask and not np.shares_memory(got, mask)
    np.testing.assert_array_equal(mask, copy)
    return want


# Sizes give kernels of odd, even, mixed and no sides.
SIZES = [(100, 100), (160, 240), (250, 170), (60, 200), (79, 81), (7, 300), (330, 95)]


@pytest.mark.parametrize("h, w", SIZES)
def test_matches_rendering(h, w):
    for seed in range(3):
        mask = spoilt(h, w, seed)
        for class_list, bg_mask, thresh in [(None, 0, None), (None, 2, 0.1), ([4, 1, 9, 2], 0, 0.05),
                                            ((3, 2, 1), 255, None), (np.array([2, 3]), 1, 0.3)]:
            assert_matches(mask, class_list, bg_mask, thresh)


def test_large_mask_matches_rendering():
    mask = spoilt(1000, 800, seed=4, classes=5, noise=0.01)
    assert_matches(mask, None, 0, 0.02)


def test_threshold_is_strict():
    # 0.25 on 100 x 100: regions below 625 pixels go.
    mask = np.zeros((100, 100), np.uint8)
    mask[10:34, 10:36] = 1  # 624 pixels
    mask[50:75, 50:75] = 2  # 625 pixels
    out = label_scrub(mask, delete_thresh=0.25)
    assert set(np.unique(out)) == {0, 2} and (out == 2).sum() == 625
    # Without a threshold a single pixel stays.
    single = np.zeros((50, 50), np.uint8)
    single[20, 20] = 7
    assert label_scrub(single)[20, 20] == 7


def test_largest_region_wins_and_ties_go_to_the_first_met():
    mask = np.zeros((120, 90), np.uint8)
    mask[5:15, 5:15] = 1  # small
    mask[40:80, 30:70] = 1  # large
    for y, x in np.random.RandomState(0).randint(0, 90, (300, 2)):
        if mask[y, x] == 0 and y < 120:
            mask[y, x] = 1  # specks
    out = label_scrub(mask)
    assert (out == 1).sum() >= 1600 and not out[5:15, 5:15].any()
    # Equal squares touching only at a corner: the one a row-by-row scan meets first stays.
    for tall in (60, 700):
        mask = np.zeros((tall, 40), np.uint8)
        mask[tall - 20:tall - 10, 20:30] = 1
        mask[tall - 10:tall, 10:20] = 1
        out = label_scrub(mask)
        assert out[tall - 20:tall - 10, 20:30].all() and not out[tall - 10:, 10:20].any()
        assert same(out, R.label_scrub(mask))


def test_small_holes_and_notches_are_closed():
    mask = np.zeros((160, 160), np.uint8)  # a 2 x 2 kernel
    mask[40:100, 40:100] = 3
    mask[60, 60] = 0  # a hole the kernel cannot enter
    mask[70:72, 80] = 0
    mask[40, 50] = 0  # a notch in the edge
    mask[80:82, 80:82] = 0  # a hole it fits into
    out = label_scrub(mask)
    assert out[60, 60] == 3 and (out[70:72, 80] == 3).all() and out[40, 50] == 3
    assert not out[80:82, 80:82].any()


@pytest.mark.parametrize("h, w", [(100, 100), (240, 240), (60, 200), (300, 100), (60, 60)])
def test_odd_kernels_close_as_opencvs_closing(h, w):
    for seed in range(3):
        mask = spoilt(h, w, seed)
        assert same(label_scrub(mask), R.label_scrub(mask, closing=R.morphology_close))


@pytest.mark.parametrize("h, w", [(160, 160), (160, 250), (400, 170)])
def test_even_kernels_leave_the_region_where_it_is(h, w):
    mask = np.zeros((h, w), np.uint8)
    mask[30:70, 40:90] = 1
    mask[100:140, 20:33] = 2
    out = label_scrub(mask)
    np.testing.assert_array_equal(out, mask)  # a closing keeps a rectangle as it is
    shifted = R.label_scrub(mask, closing=R.morphology_close)
    assert not np.array_equal(shifted, mask)


def test_class_zero_is_repaired_like_any_other():
    mask = np.full((120, 120), 5, np.uint8)
    mask[10:60, 10:60] = 0  # the largest region of class 0
    mask[90:95, 90:95] = 0  # a second, smaller one
    mask[70:100, 20:40] = 1
    for class_list in (None, [0, 1], [1, 0]):
        out = label_scrub(mask, class_list, bg_mask=5)
        assert (out[10:60, 10:60] == 0).all() and (out[90:95, 90:95] == 5).all()
        assert (out[70:100, 20:40] == 1).all()
        assert same(out, R.label_scrub(mask, class_list, 5))
    # Absent: nothing painted; below the threshold: dropped.
    no_zero = np.where(mask == 0, 5, mask).astype(np.uint8)
    assert same(label_scrub(no_zero, [0, 1], 5), R.label_scrub(no_zero, [0, 1], 5))
    assert not (label_scrub(no_zero, [0, 1], 5) == 0).any()
    out = label_scrub(mask, [0, 1], 5, delete_thresh=0.5)
    assert not (out == 0).any()


def test_class_lists_and_background():
    mask = spoilt(100, 130, seed=3)
    assert same(label_scrub(mask, []), np.zeros_like(mask))
    assert same(label_scrub(mask, [], 9), np.full_like(mask, 9))
    out = label_scrub(mask, [1])
    assert set(np.unique(out)) <= {0, 1}
    # A listed value that does not occur changes nothing.
    assert same(label_scrub(mask, [1, 77]), out)
    assert label_scrub(np.zeros((60, 200), np.uint8), [1]).shape == (60, 200)


# Masks, class values and parameters of every kind, against the rendering.
ODD_CALLS = {
    "bool mask": (spoilt(90, 90) > 1, None, 0, None),
    "int8 mask": (spoilt(90, 90).astype(np.int8), None, 0, None),
    "int32 mask": (spoilt(90, 90).astype(np.int32), None, 0, None),
    "float mask": (spoilt(90, 90).astype(np.float64), None, 0, None),
    "one channel axis": (spoilt(90, 90)[:, :, None], None, 0, None),
    "three channels": (np.dstack([spoilt(90, 90)] * 3), None, 0, None),
    "a list": ([[0, 1], [1, 1]], None, 0, None),
    "no rows": (np.zeros((0, 5), np.uint8), None, 0, None),
    "no rows, a class listed": (np.zeros((0, 5), np.uint8), [1], 0, None),
    "uniform": (np.full((90, 90), 4, np.uint8), None, 4, None),
    "transposed": (spoilt(120, 90).T, None, 0, None),
    "negative strides": (spoilt(120, 90)[::-1, ::-2], None, 0, 0.05),
    "class values": (spoilt(90, 90), [np.uint8(1), 2.0, True, np.True_, np.float16(3), 3.5, np.int64(4),
                                     np.uint16(300)], 0, None),
    "class NaN": (spoilt(90, 90), [1, float("nan"), 2], 0, None),
    "class 300": (spoilt(90, 90), [1, 300, 2], 0, None),
    "class -1": (spoilt(90, 90), [1, -1, 2], 0, None),
    "class None": (spoilt(90, 90), [1, None, 2], 0, None),
    "class text": (spoilt(90, 90), [1, "a", 2], 0, None),
    "array class value": (spoilt(90, 90), [np.array([1, 2])], 0, None),
    "not iterable": (spoilt(90, 90), 5, 0, None),
    "bg_mask 300": (spoilt(90, 90), None, 300, None),
    "bg_mask -1": (spoilt(90, 90), None, -1, None),
    "bg_mask 2.5": (spoilt(90, 90), None, 2.5, None),
    "bg_mask True": (spoilt(90, 90), None, True, None),
    "bg_mask int8": (spoilt(90, 90), None, np.int8(-1), None),
    "bg_mask text": (spoilt(90, 90), None, "x", None),
    "float32 threshold": (spoilt(90, 90), None, 0, np.float32(0.05)),
    "fraction threshold": (spoilt(90, 90), None, 0, Fraction(1, 20)),
    "huge threshold": (spoilt(90, 90), None, 0, 10 ** 30),
    "text threshold": (spoilt(90, 90), None, 0, "x"),
}


@pytest.mark.parametrize("case", ODD_CALLS)
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_odd_calls_match_rendering(case):
    assert_matches(*ODD_CALLS[case])


def test_binding():
    assert label_scrub.__defaults__ == (None, 0, None)
    assert "compression" in label_scrub.__doc__ and "interpolation" in label_scrub.__doc__
    with pytest.raises(TypeError, match=r"^label_scrub\(\) takes at least 1 positional argument \(0 given\)$"):
        label_scrub()
    with pytest.raises(TypeError, match=r"^label_scrub\(\) takes at most 4 positional arguments \(5 given\)$"):
        label_scrub(1, 2, 3, 4, 5)
    mask = spoilt(90, 90)
    assert same(label_scrub(mask=mask, class_list=[1], bg_mask=0, delete_thresh=0.1),
                R.label_scrub(mask, [1], 0, 0.1))
