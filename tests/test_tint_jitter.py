"""The saturation and brightness jitter of tarv.core.tint_jitter, compared
with the plain NumPy + cv2 rendering in render_noise.py."""
import random
import re

import cv2
import numpy as np
import pytest
from matplotlib import cbook

import render_noise as R
import tarv.core.tint_jitter as jitter
from tarv.core.tint_jitter import hsv_transform
from test_noise import Proxy, assert_matches, generators

pytestmark = pytest.mark.usefixtures("seeded")


class Draws:
    """Stands in for the module's `random`: random() returns fixed values."""

    def __init__(self, *values):
        self.values = list(values)

    def random(self):
        return self.values.pop(0)


@pytest.fixture(scope="module")
def photo():
    image = cv2.imread(str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)))
    return cv2.resize(image, (64, 75), interpolation=cv2.INTER_AREA)


FRACTIONS = [0.5, 0, 0.2, 1, -0.7, 2.5, -3, 2, 1e35, float("nan"), np.float64(0.5), np.float32(0.3)]


def images(photo):
    f32 = photo.astype(np.float32) / 255
    nan = f32.copy()
    nan[2, 2, 0] = np.nan
    grey = np.repeat(photo[:, :, :1], 3, axis=2)
    return {"uint8": photo, "fortran": np.asfortranarray(photo), "reversed": photo[::-1, ::-1],
            "greys": grey, "black": np.zeros_like(photo), "float32": f32, "float32 with NaN": nan,
            "float32 above 1": f32 * 400 - 50, "four channels": cv2.cvtColor(photo, cv2.COLOR_BGR2BGRA),
            "empty": photo[:0]}


def test_jitter_matches_numpy(photo):
    for name, image in images(photo).items():
        for fraction in FRACTIONS:
            for seed in range(4):
                assert_matches(hsv_transform, R.hsv_transform, seed, image, fraction), (name, fraction)
    assert_matches(hsv_transform, R.hsv_transform, 0, photo)


def test_jitter_through_a_rebound_np(photo, monkeypatch):
    monkeypatch.setattr(jitter, "np", Proxy(np))
    for fraction in (0.5, -2.0):
        assert_matches(hsv_transform, R.hsv_transform, 3, photo, fraction)


def test_factors_of_one_keep_saturation_and_value(photo, monkeypatch):
    round_trip = cv2.cvtColor(cv2.cvtColor(photo, cv2.COLOR_BGR2HSV), cv2.COLOR_HSV2BGR)
    assert np.array_equal(hsv_transform(photo, 0), round_trip)
    monkeypatch.setattr(jitter, "random", Draws(0.5, 0.5))
    assert np.array_equal(hsv_transform(photo, 7.25), round_trip)


def test_negative_factors_give_zero(photo, monkeypatch):
    # fraction 3 and draws of 0: both factors are -2; saturation and value
    # become 0, so every pixel is black.
    monkeypatch.setattr(jitter, "random", Draws(0.0, 0.0))
    assert not hsv_transform(photo, 3).any()


def test_saturation_is_scaled_first(monkeypatch):
    image = cv2.cvtColor(np.array([[[0, 200, 200]]], np.uint8), cv2.COLOR_HSV2BGR)
    monkeypatch.setattr(jitter, "random", Draws(0.0, 0.5))  # saturation 0, value kept
    out = cv2.cvtColor(hsv_transform(image, 1), cv2.COLOR_BGR2HSV)
    assert out[0, 0, 1] == 0 and out[0, 0, 2] == 200


def test_jitter_failures(photo):
    state = generators()
    with pytest.raises(cv2.error):
        hsv_transform(photo[:, :, 0])
    with pytest.raises(cv2.error):
        hsv_transform(photo.astype(np.float64))
    assert generators() == state
    with pytest.raises(TypeError, match=re.escape("unsupported operand type(s) for *: 'float' and 'NoneType'")):
        hsv_transform(photo, None)
    after = random.getstate()
    random.setstate(state[0])
    random.random()
    assert after == random.getstate()  # the first draw was made


def test_jitter_signature():
    assert hsv_transform.__defaults__ == (0.5,)
    assert "Control the weight used in HSV transformation (default: {0.50})." in hsv_transform.__doc__
    with pytest.raises(TypeError, match=re.escape("hsv_transform() takes at least 1 positional argument (0 given)")):
        hsv_transform()
