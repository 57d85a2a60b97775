"""Class-region crops: the record cut down to chosen classes or polygons, plus padding."""

import random

import numpy as np

import tarv
from _shared import ALIGNED, aligned, copy

TITLE = ("single_region_crop and multi_region_crop: each panel is the record they return, "
         "its image cut (or stretched back) and its labels moved with it")


def panels(base):
    random.seed(7)
    np.random.seed(7)
    out = tarv.single_region_crop(copy(base, "mask"), class_num=1, padding=10)
    yield "single, mask: class 1 (face)\npadding 10", out

    out = tarv.single_region_crop(copy(base, "mask"), class_num=2, padding=(5, 40), constant_size=True)
    yield "single, mask: class 2 (badge), padding\ndrawn from (5, 40), stretched back", out

    out = tarv.single_region_crop(copy(base, "keypoints"), class_num=2, padding=20)
    yield "single, polygons: row 2 (ribbons)\npadding 20", dict(out, rows=[2])

    out = tarv.single_region_crop(aligned(base), class_num=0, padding=15)
    yield ("single, both labels, classes numbered\nas rows: class 0 and row 0 (face)",
           dict(out, rows=[0], **ALIGNED))

    out = tarv.multi_region_crop(copy(base, "mask"), class_num=(2, 3), padding=5)
    yield "multi, mask: classes (2, 3)\npadding 5", out

    out = tarv.multi_region_crop(copy(base, "keypoints"), class_num=(0, 2), padding=10, constant_size=True)
    yield "multi, polygons: rows (0, 2)\npadding 10, stretched back", dict(out, rows=[0, 2])

    out = tarv.multi_region_crop(aligned(base), class_num=[1, 2], padding=8)
    yield ("multi, both labels, classes numbered\nas rows: [1, 2] (badge, ribbons)",
           dict(out, rows=[1, 2], **ALIGNED))

    crop, box = tarv.tight_crop(base["image"], base["mask"] == 2, 6)
    yield "tight_crop(image, badge region, 6)\nbox [top, left, h, w] = %s" % [int(v) for v in box], {
        "image": crop}
