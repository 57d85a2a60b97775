"""tarv.core.overlay_graft: what only it does, where its box goes and its binding.

What it shares with backdrop_graft is tested for both in test_grafts.py. Images
and the `random` generator's state are compared exactly with the plain NumPy +
cv2 rendering in renderings.py.
"""
import functools
import random

import numpy as np
import pytest

import renderings as R
from conftest import assert_matches, on_label_edge, outcome, package_entries
from tarv.core import TarV as T
from tarv.core.overlay_graft import overlay_graft

NAME = "tarv.core.overlay_graft.overlay_graft"
# Patches of a fifth to a third of each side: large enough to clone.
RATIO = (0.2, 0.35)
RECORD = R.sample_record()
assert_same = functools.partial(assert_matches, overlay_graft, R.overlay_graft_numpy)


@pytest.fixture(autouse=True)
def seeded():
    random.seed(0)
    np.random.seed(0)


# ---- where the box goes, and what it covers ------------------------------------------------------


def _inter(k, b):
    return (max(0, b["c0"] - b["w"]) <= k["x"] <= min(b["W"] - b["w"], b["cL"])
            and max(0, b["r0"] - b["h"]) <= k["y"] <= min(b["H"] - b["h"], b["rL"]))


@pytest.mark.parametrize("cover, rule", [
    (T.OCCLUSION_INTER, _inter), (T.OCCLUSION_EDGDE, on_label_edge),
    (T.OCCLUSION_RANDOM, lambda k, b: True),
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


# ---- binding ----------------------------------------------------------------------------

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


# ---- an elongated image source -------------------------------------------------------------------


def test_strip_source_at_the_defaults_works_for_every_seed():
    # A 60 x 640 strip scaled to a patch of 1/32 to 5/32 of a 320-wide image
    # has a derived height that truncates to 0 for some draws: it is fitted
    # at height 1, and the draws stay those of the rendering.
    from matplotlib import cbook
    import cv2

    photo = cv2.imread(str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)))
    strip = np.ascontiguousarray(photo[200:260, :, :])
    strip = cv2.resize(strip, (640, 60))
    image = cv2.resize(photo, (320, 240))
    mask = np.zeros((240, 320), np.uint8)
    mask[80:160, 100:220] = 1
    heights = set()
    for seed in range(40):
        random.seed(seed)
        data = {"image": image, "mask": mask}
        assert overlay_graft(data, 1.0, image_source=strip) is data
        random.seed(seed)
        want = R.overlay_graft_numpy({"image": image, "mask": mask}, 1.0, image_source=strip)
        np.testing.assert_array_equal(data["image"], want["image"])
        random.seed(seed)
        heights.add(R.span_fit(image, strip, (0.03125, 0.15625))[1])
    assert 1 in heights
