"""Class erasing: classes and polygons deleted from the labels, their pixels painted over."""

import random

import numpy as np

import tarv
from _shared import ALIGNED, aligned, copy

TITLE = ("single_region_erase and multi_region_erase: the deleted labels are gone from "
         "the returned record, their pixels painted")


def panels(base):
    random.seed(7)
    np.random.seed(7)
    out = tarv.single_region_erase(copy(base, "mask"), 1, fill_type=tarv.DELETED_FILL_MEAN)
    yield "single, mask: class 1 (face), filled with\nits mean (one value, channels pooled)", out

    out = tarv.single_region_erase(copy(base, "keypoints"), 2, fill_type=tarv.DELETED_FILL_RANDOM)
    yield "single, polygons: row 2 (ribbons)\nrandom fill", dict(out, rows=[0, 1])

    out = tarv.single_region_erase(aligned(base), 1, bg_mask=255, fill_type=0)
    yield ("single, both labels, classes numbered\nas rows: class 1 and row 1 (badge), value 0",
           dict(out, rows=[0, 2], **ALIGNED))

    out = tarv.multi_region_erase(copy(base, "mask"), [1, 3], fill_type=tarv.DELETED_FILL_RANDOM)
    yield "multi, mask: classes [1, 3]\n(face, ribbons), random fill", out

    out = tarv.multi_region_erase(copy(base, "keypoints"), [0, 1], fill_type=255)
    yield "multi, polygons: rows [0, 1]\n(face, badge), value 255", dict(out, rows=[2])

    out = tarv.multi_region_erase(aligned(base), [0, 2], bg_mask=255, fill_type=tarv.DELETED_FILL_MEAN)
    yield ("multi, both labels, classes numbered\nas rows: [0, 2] (face, ribbons), mean",
           dict(out, rows=[1], **ALIGNED))

    image = base["image"].copy()
    tarv.void_paint(image, (base["mask"] == 1).astype(np.uint8), 128)
    yield "void_paint(image, face region, 128)\nthe painting step alone (in place)", {"image": image}
