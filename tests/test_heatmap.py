"""Gaussian heat maps of tarv.utils.bell_heatmap, compared with the plain
NumPy rendering in render_noise.py."""
import collections
import math
import re
import warnings

import numpy as np
import pytest

import render_noise as R
from conftest import HUGE_ALLOCATIONS_FAIL_SOFTLY
import tarv.utils.bell_heatmap as heatmap
from tarv.utils.bell_heatmap import cal_sigma, gaussian, generate_gaussian_map
from test_noise import Proxy, outcome, same_array

SQUARE = [400, 400, 800, 400, 800, 800, 400, 800]
Size = collections.namedtuple("Size", "h w")


def same_layout(a, b):
    """Equal type, dtype, shape and memory layout."""
    return (type(a) is type(b) and isinstance(a, np.ndarray) and a.dtype == b.dtype
            and a.shape == b.shape and a.strides == b.strides)


def assert_same_map(img_size, region):
    got = outcome(generate_gaussian_map, 0, img_size, region)
    want = outcome(R.generate_gaussian_map, 0, img_size, region)
    assert type(got[1]) is type(want[1]) and str(got[1]) == str(want[1])
    if want[1] is None:
        assert same_layout(got[0], want[0])
        np.testing.assert_array_equal(got[0], want[0])
    assert got[2] == want[2], "different warnings"
    return got[0]


def test_the_self_test_square():
    m = generate_gaussian_map((1024, 1024), SQUARE)
    assert m.shape == (1024, 1024) and m.dtype == np.float64
    assert m[600, 600] == 1.0
    for (i, j), value in [((600, 1000), 0.1), ((600, 200), 0.1), ((600, 800), 10 ** -0.25),
                          ((800, 800), 10 ** -0.5), ((0, 0), 10 ** -4.5)]:
        assert m[i, j] == pytest.approx(value, rel=1e-12)
    assert cal_sigma(400, 0.01) == 400 / math.sqrt(math.log(100))


SIZES = [(1024, 1024), (37, 53), (0, 5), (5, 0), (1, 1), (6, 7, 1), (6, 7, 2), (4.0, 5.0), (-3, 4),
         (True, 3), (np.int64(5), 6)]
REGIONS = [SQUARE, [0, 0, 400, 0, 400, 200, 0, 200], [400.9, -0.5, 800, 0, 800, 200, 400, 200],
           np.array([[10, 10], [30, 10], [30, 20], [10, 20]]), [[0, 0], [4, 0], [4, 4], [0, 4]],
           [-50, -50, -10, -50, -10, -10, -50, -10], [1000, 1000, 1200, 1000, 1200, 1200, 1000, 1200],
           [2, 1, 2, 3, 2, 3, 2, 1], [3, 3, 3, 3, 3, 3, 3, 3], [1, 2, 3], "abcdefgh"]


@pytest.mark.parametrize("img_size", SIZES)
def test_maps_match_numpy(img_size):
    for region in REGIONS:
        assert_same_map(img_size, region)


# Empty maps with a side NumPy calls too big or cannot allocate (an axis of
# 4 EiB): NumPy's own error at once, as the steps raise it. A long side with
# nothing across it is an empty map, made without a pass over its rows.
@pytest.mark.parametrize("img_size", [(2 ** 62, 0), (0, 2 ** 62), (2 ** 59, 0), (0, 2 ** 59),
                                      (2 ** 62, 2 ** 62), (2 ** 59, 3), (1 << 20, 0), (0, 1 << 20)])
def test_maps_with_a_huge_side_match_numpy(img_size):
    if 2 ** 59 in img_size and not HUGE_ALLOCATIONS_FAIL_SOFTLY:
        pytest.skip("this allocator ends the process on a request beyond its limit")
    for region in (SQUARE, [3, 3, 3, 3, 3, 3, 3, 3]):
        assert_same_map(img_size, region)


@pytest.mark.parametrize("region, centre", [
    ([2, 1, 2, 3, 2, 3, 2, 1], (2, 2)), ([1, 4, 6, 4, 6, 4, 1, 4], (3, 4)),
    ([9, 9, 9, 9, 9, 9, 9, 9], None), ([-2, 0, -2, 3, -2, 3, -2, 0], None),
    ([7, 0, 7, 4, 7, 4, 7, 0], None),   # x one past the last column
    ([1, 5, 5, 5, 5, 5, 1, 5], None),   # y one past the last row
])
def test_a_region_without_extent_marks_its_centre(region, centre):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        m = generate_gaussian_map((5, 7), region)
    expected = np.zeros((5, 7))
    if centre:
        expected[centre[1], centre[0]] = 1.0
    assert same_array(m, expected)


def test_maps_equal_the_numpy_steps_bit_for_bit():
    # NumPy's exp can give other last bits in place than into a new array (1.19
    # on AVX-512, in about 0.3 % of 200,000 values): the maps are the steps'
    # values exactly, on enough points to show that.
    region = [37, 21, 455, 21, 455, 380, 37, 380]
    assert_same_map((400, 500), region)
    points = np.random.RandomState(0).uniform(-300.0, 700.0, (200_000, 2))
    got, want = gaussian(points.copy(), (240, 180), 91.5), R.gaussian(points.copy(), (240, 180), 91.5)
    assert got.dtype == want.dtype and np.array_equal(got, want)


@pytest.mark.parametrize("img_size, error, message", [
    ([1024, 1024], TypeError, "Argument 'img_size' has incorrect type (expected tuple, got list)"),
    (Size(4, 5), TypeError, "Argument 'img_size' has incorrect type (expected tuple, got Size)"),
    (None, TypeError, "'NoneType' object is not subscriptable"),
    ((5,), IndexError, "tuple index out of range"),
])
def test_map_size_failures(img_size, error, message):
    with pytest.raises(error, match=re.escape(message)):
        generate_gaussian_map(img_size, SQUARE)


def test_map_leaves_its_arguments(monkeypatch):
    region = np.array(SQUARE, np.float64)
    generate_gaussian_map((20, 30), region)
    assert np.array_equal(region, SQUARE)


def test_map_uses_the_module_names(monkeypatch):
    calls = []
    monkeypatch.setattr(heatmap, "cal_sigma", lambda d, e: calls.append(("sigma", d, e)) or 2.0)
    monkeypatch.setattr(heatmap, "gaussian", lambda p, m, s: calls.append(("gaussian", p.copy(), m, s)) or p[:, 0])
    m = generate_gaussian_map((2, 3), [0, 0, 2, 0, 2, 1, 0, 1])
    assert [c[0] for c in calls] == ["sigma", "gaussian"]
    assert calls[0][1:] == (1, 0.01) and calls[1][2:] == ((1, 0), 2.0)
    assert np.array_equal(calls[1][1], [[0, 0], [1, 0], [2, 0], [0, 1], [1, 1], [2, 1]])
    assert np.array_equal(m, [[0, 1, 2], [0, 1, 2]])


def test_map_through_a_rebound_np(monkeypatch):
    monkeypatch.setattr(heatmap, "np", Proxy(np))
    for region in (SQUARE, [2, 1, 2, 3, 2, 3, 2, 1]):
        assert_same_map((64, 48), region)


def points():
    return np.c_[np.arange(6.0), np.arange(6.0)[::-1]]


GAUSSIAN_CASES = [
    (points(), (2, 3), 1.5), (points(), [2.5, 3], 2), (points(), np.array([1.0, 2.0]), 1.0),
    (points(), (2, 3), np.float64(0.7)), (points(), (2, 3), 0.0), (points(), (2, 3), 1e200),
    (points(), (1, 2), 1e-170), (points()[::2], (1, 1), 3.0), (np.asfortranarray(points()), (1, 1), 3.0),
    (points().astype(np.float32), (1, 1), 1.0), (np.full((3, 2), 1e200), (-1e200, 0), 1.0),
    (np.full((3, 2), np.nan), (0, 0), 1.0), (points(), (2 ** 60, 1), 1.0), (np.zeros((0, 2)), (1, 1), 1.0),
    (np.ones((3, 3)), (1, 1, 1), 1.0), (np.arange(6.0), (1, 1), 1.0), (points(), (1, 1), "s"),
]


@pytest.mark.parametrize("k", range(len(GAUSSIAN_CASES)))
def test_gaussian_matches_numpy(k):
    array, mean, sigma = GAUSSIAN_CASES[k]
    mine, theirs = array.copy(), array.copy()
    got = outcome(gaussian, 0, mine, mean, sigma)
    want = outcome(R.gaussian, 0, theirs, mean, sigma)
    assert type(got[1]) is type(want[1]) and str(got[1]) == str(want[1])
    if want[1] is None:
        assert same_layout(got[0], want[0])
        np.testing.assert_array_equal(got[0], want[0])
    assert got[2] == want[2], "different warnings"
    assert same_array(mine, theirs), "the point list after the call"


def test_gaussian_leaves_what_it_cannot_change():
    frozen = points()
    frozen.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        gaussian(frozen, (1, 1), 1.0)
    assert np.array_equal(frozen, points())
    listed = points().tolist()
    with pytest.raises(TypeError):
        gaussian(listed, (1, 1), 1.0)
    assert listed == points().tolist()


def test_gaussian_at_its_mean_is_one():
    array = np.array([[3.0, 4.0], [4.0, 4.0]])
    assert gaussian(array, (3, 4), 2.0)[0] == 1.0
    assert np.array_equal(array, [[0.0, 0.0], [1.0, 0.0]])


def test_cal_sigma():
    assert math.copysign(1, cal_sigma(0, 0.01)) == -1 and cal_sigma(0, 0.01) == 0
    assert isinstance(cal_sigma(np.int64(3), 0.01), float)
    with pytest.raises(ZeroDivisionError):
        cal_sigma(3, 1)
    with pytest.raises(ValueError, match="math domain error"):
        cal_sigma(3, 0)
    with pytest.raises(ValueError, match="math domain error"):
        cal_sigma(3, 2)


def test_heatmap_namespace():
    for name in ("np", "exp", "log", "sqrt", "ceil", "plt", "cal_sigma", "gaussian", "generate_gaussian_map"):
        assert hasattr(heatmap, name)
    assert heatmap.plt.__name__ == "matplotlib.pyplot"
    assert generate_gaussian_map.__annotations__ == {"img_size": "tuple", "region": np.ndarray}
    assert generate_gaussian_map.__doc__.startswith("[summary]")
    assert "img_size {tuple} -- H,W" in generate_gaussian_map.__doc__
    assert cal_sigma.__doc__ is None and gaussian.__doc__ is None
    assert "Gaussian heat map within given coordinates" in heatmap.__doc__
