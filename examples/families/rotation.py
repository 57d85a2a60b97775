"""Rotation of a record (image, mask, polygons and boxes) and repair of a spoilt class mask."""

import random

import cv2
import numpy as np

import tarv
from _shared import copy

TITLE = "slight_tilt turns the record's image, mask and polygons together; label_scrub repairs a spoilt mask"


def spoil(mask, seed=0):
    """The mask as a lossy pipeline leaves it: scaled down and up again with
    interpolation (blurred, ragged edges, in-between values on the borders
    of a class), saved as a JPEG (ringing), and sprinkled with specks."""
    rng = np.random.RandomState(seed)
    h, w = mask.shape
    step = 60
    small = cv2.resize(mask * step, (w // 4, h // 4), interpolation=cv2.INTER_AREA)
    grey = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
    ok, jpeg = cv2.imencode(".jpg", grey, [cv2.IMWRITE_JPEG_QUALITY, 20])
    spoilt = (cv2.imdecode(jpeg, cv2.IMREAD_GRAYSCALE).astype(np.int64) + step // 2) // step
    specks = rng.rand(h, w) < 0.003
    spoilt[specks] = rng.randint(1, 4, specks.sum())
    return spoilt.astype(np.uint8)


def iou(mask, truth, k):
    a, b = mask == k, truth == k
    return (a & b).sum() / float((a | b).sum())


def ious(mask, truth):
    return [iou(mask, truth, k) for k in (1, 2, 3)]


def panels(base):
    random.seed(11)
    np.random.seed(11)
    out = tarv.slight_tilt(copy(base, "mask", "keypoints"), 25, prob=1.0, use_bbox=True)
    yield "slight_tilt 25 deg, mask and polygons\n+ polygon boxes (bbox_index: rows)", out

    # The turn draws its gate (random.random()), then its angle (random.randint):
    # the same draws from the same state name the angle it will take.
    state = random.getstate()
    random.random()
    angle = random.randint(-45, 45)
    random.setstate(state)
    out = tarv.slight_tilt(copy(base, "mask", "keypoints"), (-45, 45), prob=1.0)
    yield "slight_tilt, angle drawn from (-45, 45):\n%+d deg" % angle, out

    out = tarv.slight_tilt(copy(base, "mask"), -40, prob=1.0, use_bbox=True)
    yield "slight_tilt -40 deg, mask only\n+ boxes of its regions (bbox_index: classes)", out

    out = tarv.slight_tilt(copy(base, "keypoints"), 12, prob=1.0)
    yield "slight_tilt 12 deg, polygons only", out

    out = tarv.slight_tilt(copy(base, "mask", "keypoints"), 30, prob=0.0, use_bbox=True)
    yield "slight_tilt, prob 0: not turned,\nyet the boxes of its labels added", out

    truth = base["mask"]
    spoilt = spoil(truth)
    repaired = tarv.label_scrub(spoilt, class_list=[1, 2, 3])
    before, after = ious(spoilt, truth), ious(repaired, truth)
    line = "IoU with the true mask: face %.2f -> %.2f, badge %.2f -> %.2f, ribbons %.2f -> %.2f" % (
        before[0], after[0], before[1], after[1], before[2], after[2])
    print("  label_scrub: " + line)
    yield "spoilt mask (scaled, JPEG, specks)\nIoU face %.2f badge %.2f ribbons %.2f" % tuple(before), {
        "image": base["image"], "mask": spoilt}
    yield "label_scrub(spoilt, [1, 2, 3])\nIoU face %.2f badge %.2f ribbons %.2f" % tuple(after), {
        "image": base["image"], "mask": repaired}
    zoom = (60, 455, 190, 545)
    yield "close-up: the spoilt badge, a rim\nof class 1 and specks around it", {
        "image": base["image"], "mask": spoilt, "zoom": zoom}
    yield "close-up: the repaired badge", {"image": base["image"], "mask": repaired, "zoom": zoom}
    yield "close-up: the true badge", {"image": base["image"], "mask": truth, "zoom": zoom}
