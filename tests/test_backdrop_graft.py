"""tarv.core.backdrop_graft: what only it does, its clone mask and where its box goes.

What it shares with overlay_graft is tested for both in test_grafts.py. Images
and the `random` generator's state are compared exactly with the plain NumPy +
cv2 rendering in renderings.py.
"""
import functools
import random

import numpy as np
import pytest

import renderings as R
from conftest import assert_matches, on_label_edge, outcome
from tarv.core import TarV as T
from tarv.core.backdrop_graft import backdrop_graft

SEAMLESS = [T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO]
assert_same = functools.partial(assert_matches, backdrop_graft, R.backdrop_graft_numpy)


@pytest.fixture(autouse=True)
def seeded():
    random.seed(0)
    np.random.seed(0)


# ---- the clone mask ---------------------------------------------------------------------------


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


def _image_edge(k, b):
    return k["x"] in (0, b["W"] - b["w"]) or k["y"] in (0, b["H"] - b["h"])


@pytest.mark.parametrize("cover, rule", [
    (T.COPY_INTER, _inter), (T.COPY_MASK_EDGE, on_label_edge), (T.COPY_IMAGE_EDGE, _image_edge),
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
