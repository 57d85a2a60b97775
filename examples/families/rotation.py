"""Rotation of a record (image, mask, polygons and boxes) and repair of a spoilt class mask."""
import random

import cv2
import numpy as np

import tarv.core.label_scrub
import tarv.core.slight_tilt

TITLE = "Rotation and mask repair"

COLOURS = np.array([[0, 0, 0], [80, 220, 80], [255, 120, 60], [40, 160, 255], [200, 80, 220],
                    [40, 40, 200], [220, 220, 40]], np.uint8)


def overlay(image, mask, alpha=0.5):
    """The image with each class of the mask tinted (class 0 left clear)."""
    colours = COLOURS[np.asarray(mask, np.int64) % len(COLOURS)]
    tinted = (image * (1 - alpha) + colours * alpha).astype(np.uint8)
    return np.where((np.asarray(mask) > 0)[:, :, None], tinted, image)


def outline(image, keypoints, colour=(0, 255, 0)):
    out = image.copy()
    for row in np.asarray(keypoints, np.int32).reshape(len(keypoints), -1):
        cv2.polylines(out, [row.reshape(-1, 2)], True, colour, 2)
    return out


def boxes(image, bbox, colour=(0, 0, 255)):
    out = image.copy()
    for x0, y0, x1, y1 in np.asarray(bbox, np.int64):
        cv2.rectangle(out, (int(x0), int(y0)), (int(x1), int(y1)), colour, 2)
    return out


def spoil(mask, seed=0):
    """A mask as lossy compression and careless scaling leave it: stray values,
    ragged edges, specks and thin lines."""
    rng = np.random.RandomState(seed)
    step = 80
    ok, jpeg = cv2.imencode(".jpg", (mask * step).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, 15])
    spoilt = (cv2.imdecode(jpeg, cv2.IMREAD_GRAYSCALE).astype(np.int64) + step // 3) // step
    specks = rng.rand(*mask.shape) < 0.002
    spoilt[specks] = rng.randint(1, 4, specks.sum())
    spoilt[::97, :] = 3
    return spoilt.astype(np.uint8)


def panels(base):
    random.seed(11)
    np.random.seed(11)
    image, mask, keypoints = base["image"], base["mask"], base["keypoints"]
    yield "record: mask and polygons", outline(overlay(image, mask), keypoints)

    turned = tarv.core.slight_tilt.slight_tilt(dict(base), 25, prob=1.0, use_bbox=True)
    yield "slight_tilt 25 deg\npolygon boxes", boxes(outline(overlay(turned["image"], turned["mask"]),
                                                             turned["keypoints"]), turned["bbox"])

    turned = tarv.core.slight_tilt.slight_tilt(dict(base), (-45, 45), prob=1.0, bg_mask=0, use_bbox=True)
    yield "slight_tilt (-45, 45)\nangle drawn", boxes(outline(overlay(turned["image"], turned["mask"]),
                                                              turned["keypoints"]), turned["bbox"])

    masked = {"image": image, "mask": mask}
    turned = tarv.core.slight_tilt.slight_tilt(masked, -40, prob=1.0, use_bbox=True)
    yield "slight_tilt -40 deg, mask only\nboxes of its regions", boxes(
        overlay(turned["image"], turned["mask"]), turned["bbox"], (255, 255, 0))

    spoilt = spoil(mask)
    yield "spoilt mask\n(JPEG, specks, lines)", overlay(image, spoilt)
    repaired = tarv.core.label_scrub.label_scrub(spoilt, delete_thresh=0.05)
    yield "label_scrub\nlargest region per class, closed", overlay(image, repaired)
