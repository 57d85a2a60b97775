"""Gaussian heat maps over the boxes of the labelled objects."""

import cv2
import numpy as np

import tarv
from _shared import labelled

TITLE = ("generate_gaussian_map: a heat map, 1.0 at the centre of a region and 0.1 at the distance "
         "of its smaller side")


def corners(box):
    """The four corners x1, y1, ..., x4, y4 of a box x-min, y-min, x-max, y-max."""
    x0, y0, x1, y1 = (int(v) for v in box)
    return [x0, y0, x1, y0, x1, y1, x0, y1]


def coloured(heat):
    return cv2.applyColorMap(np.uint8(np.clip(heat, 0, 1) * 255), cv2.COLORMAP_JET)


def panels(base):
    image = base["image"]
    size = image.shape[:2]
    boxes = tarv.vertex_box(base["keypoints"])  # one box per polygon row
    maps = []
    for name, box in zip(("face", "badge", "ribbons"), boxes):
        heat = tarv.generate_gaussian_map(size, corners(box))
        maps.append(heat)
        yield "%s: the box of its polygon\n(vertex_box), max %.2f" % (name, heat.max()), {
            "image": heat, "keypoints": base["keypoints"], "bbox": [box]}
    blend = cv2.addWeighted(image, 0.5, coloured(np.maximum.reduce(maps)), 0.5, 0)
    yield "the three maps (maximum)\nover the photograph", labelled(blend, base)
    yield "the same, badge close-up", labelled(blend, base, zoom=(50, 440, 200, 550))
    flat = tarv.generate_gaussian_map(size, [100, 300, 400, 300, 400, 300, 100, 300])
    yield "a region without height: 1.0 at its\ncentre pixel only (dilated to be seen)", {
        "image": cv2.dilate(flat, np.ones((15, 15)))}
