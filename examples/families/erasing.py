"""Class erasing: classes and polygons deleted from the labels, their pixels painted over."""

import random

import numpy as np

import tarv

TITLE = "single_region_erase and multi_region_erase: labels deleted, regions painted"
FILLS = [("mean", "mean"), ("random", "random"), ("value 0", 0)]


def copy(base, *keys):
    return {k: base[k].copy() for k in ("image",) + keys}


def panels(base):
    random.seed(7)
    np.random.seed(7)
    for name, fill in FILLS:
        out = tarv.single_region_erase(copy(base, "mask"), 1, fill_type=fill)
        yield "single, mask: class 1 (face)\n%s" % name, out["image"]
    for name, fill in FILLS:
        out = tarv.single_region_erase(copy(base, "keypoints"), 1, fill_type=fill)
        yield "single, polygons: row 1 (badge)\n%s" % name, out["image"]
    for name, fill in FILLS:
        out = tarv.multi_region_erase(copy(base, "mask"), [1, 2], fill_type=fill)
        yield "multi, mask: classes [1, 2]\n%s" % name, out["image"]
    out = tarv.single_region_erase(copy(base, "mask", "keypoints"), None, fill_type="random")
    yield "single, both labels: drawn class\nrandom", out["image"]
    out = tarv.multi_region_erase(copy(base, "mask", "keypoints"), None, fill_type="mean")
    yield "multi, both labels: drawn classes\nand rows, mean", out["image"]
    out = tarv.multi_region_erase(copy(base, "keypoints"), [-1], fill_type=255)
    yield "multi, polygons: row -1 (last)\nvalue 255", out["image"]
