"""Gaussian heat maps over the face and badge regions, blended over the photograph."""
import cv2
import numpy as np

from tarv.utils.bell_heatmap import generate_gaussian_map

TITLE = "Gaussian heat maps"


def region_of(polygon):
    """The four corners of a polygon's bounding box, x1, y1, ..., x4, y4."""
    xs, ys = polygon[0::2], polygon[1::2]
    x0, x1, y0, y1 = xs.min(), xs.max(), ys.min(), ys.max()
    return [x0, y0, x1, y0, x1, y1, x0, y1]


def coloured(heat):
    return cv2.applyColorMap(np.uint8(np.clip(heat, 0, 1) * 255), cv2.COLORMAP_JET)


def panels(base):
    image = base["image"]
    size = image.shape[:2]
    maps = []
    for name, polygon in zip(("face", "badge"), base["keypoints"]):
        heat = generate_gaussian_map(size, region_of(polygon))
        maps.append(heat)
        yield "generate_gaussian_map\n%s box" % name, coloured(heat)
        yield "%s map over the photograph" % name, cv2.addWeighted(image, 0.5, coloured(heat), 0.5, 0)
    yield "both maps, maximum", coloured(np.maximum(*maps))
    # A region without height marks only its centre pixel.
    flat = generate_gaussian_map(size, [100, 300, 400, 300, 400, 300, 100, 300])
    yield "a region without height\n(1.0 at its centre only)", coloured(cv2.dilate(flat, np.ones((9, 9))))
