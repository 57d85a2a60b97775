"""Watermark stamping at anchors, at random and by threshold."""

import random

import cv2
import numpy as np

import tarv
from _shared import amount, box_of, changed, labelled, sample_path

TITLE = ("emblem_stamp: a watermark scaled, placed, and pasted or cloned into the image "
         "(the labels stay as they were)")
CLONES = (tarv.FIT_NORMAL, tarv.FIT_MIX, tarv.FIT_MONO)


def panels(base):
    random.seed(7)
    np.random.seed(7)
    image = base["image"]
    logo_path = sample_path("logo2.png")  # matplotlib's logo, with an alpha channel
    logo = cv2.imread(logo_path, cv2.IMREAD_UNCHANGED)
    alpha = logo[:, :, 3:] / 255.0
    on_white = (logo[:, :, :3] * alpha + 255 * (1 - alpha)).astype(np.uint8)  # no alpha channel
    shape = logo[:, :, 3]  # the logo's shape, white on black: a grey picture for the threshold
    cases = [
        ("FIT_PASTE, UPLEFT\nthrough the logo's alpha", logo_path, tarv.WATERMARK_UPLEFT, tarv.FIT_PASTE, None),
        ("FIT_PASTE, DOWNRIGHT\nthrough the logo's alpha", logo_path, tarv.WATERMARK_DOWNRIGHT,
         tarv.FIT_PASTE, None),
        ("FIT_PASTE, CENTER, thresh 128:\nonly values above it (white shape)", shape, tarv.WATERMARK_CENTER,
         tarv.FIT_PASTE, 128),
        ("FIT_PASTE, UP, logo on white,\nno alpha: the whole rectangle", on_white, tarv.WATERMARK_UP,
         tarv.FIT_PASTE, None),
        ("FIT_NORMAL, DOWN\nlogo on white, cloned", on_white, tarv.WATERMARK_DOWN, tarv.FIT_NORMAL, None),
        ("FIT_MIX, UPRIGHT\nlogo on white, cloned", on_white, tarv.WATERMARK_UPRIGHT, tarv.FIT_MIX, None),
        ("FIT_MONO, CENTER\nlogo on white, cloned", on_white, tarv.WATERMARK_CENTER, tarv.FIT_MONO, None),
        ("FIT_PASTE, RANDOM_ANCHOR\nthrough the logo's alpha", logo_path, tarv.WATERMARK_RANDOM_ANCHOR,
         tarv.FIT_PASTE, None),
        ("FIT_PASTE, RANDOM_ALL, thresh 128\nonly values above it (white shape)", shape,
         tarv.WATERMARK_RANDOM_ALL, tarv.FIT_PASTE, 128),
    ]
    for label, watermark, position, fit, thresh in cases:
        # The plain paste writes into the image it is given.
        out = tarv.emblem_stamp(image.copy(), watermark, position, fit, 1.0, (0.5, 0.7), thresh)
        yield "%s\n%s" % (label, amount(image, out)), labelled(out, base)
        if fit in CLONES:
            yield "close-up of the %s panel" % label.split(",")[0], labelled(
                out, base, zoom=box_of(changed(image, out)))
