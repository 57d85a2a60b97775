"""Class-region crops: the record cut down to chosen classes or polygons, plus padding."""

import random

import cv2
import numpy as np

from tarv.core.multi_region_crop import multi_region_crop
from tarv.core.single_region_crop import single_region_crop

TITLE = "single_region_crop and multi_region_crop: records cut to chosen classes or polygons"


def copy(base, *keys):
    return {k: base[k].copy() for k in ("image",) + keys}


def show(record, size):
    """The cut with its labels drawn (class edges in yellow, polygons in lime),
    centred on a grey canvas of the photograph's size."""
    image = np.ascontiguousarray(record["image"]).copy()
    if "mask" in record:
        mask = np.ascontiguousarray(record["mask"])
        edges = cv2.morphologyEx((mask != 0).astype(np.uint8), cv2.MORPH_GRADIENT, np.ones((3, 3), np.uint8))
        image[edges != 0] = (0, 230, 255)
    if "keypoints" in record:
        for row in record["keypoints"]:
            cv2.polylines(image, [row.reshape(-1, 2).astype(np.int32)], True, (0, 255, 0), 2)
    h, w = size
    scale = min(w / image.shape[1], h / image.shape[0])
    fit = cv2.resize(image, (max(1, int(image.shape[1] * scale)), max(1, int(image.shape[0] * scale))),
                     interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_CUBIC)
    canvas = np.full((h, w, 3), 96, np.uint8)
    top, left = (h - fit.shape[0]) // 2, (w - fit.shape[1]) // 2
    canvas[top:top + fit.shape[0], left:left + fit.shape[1]] = fit
    return canvas


def panels(base):
    random.seed(7)
    np.random.seed(7)
    size = base["image"].shape[:2]
    rows = [
        ("single, mask: class 1 (face)\npadding 10", single_region_crop,
         ("mask",), dict(class_num=1, padding=10)),
        ("single, mask: class 2 (badge)\npadding (5, 40), stretched", single_region_crop,
         ("mask",), dict(class_num=2, padding=(5, 40), constant_size=True)),
        ("single, polygons: row 1 (badge)\npadding 20", single_region_crop,
         ("keypoints",), dict(class_num=1, padding=20)),
        ("single, both labels: drawn class\none box, padding 15", single_region_crop,
         ("mask", "keypoints"), dict(padding=15)),
        ("multi, mask: classes (1, 2)\npadding 5", multi_region_crop,
         ("mask",), dict(class_num=(1, 2), padding=5)),
        ("multi, polygons: drawn rows\nstretched", multi_region_crop,
         ("keypoints",), dict(padding=10, constant_size=True)),
        ("multi, both labels: 1 class, 1 row\none box", multi_region_crop,
         ("mask", "keypoints"), dict(class_num=1, padding=10)),
    ]
    for label, op, keys, kwargs in rows:
        yield label, show(op(copy(base, *keys), **kwargs), size)
