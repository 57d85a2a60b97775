"""Watermark stamping at anchors, at random and by threshold."""

import random

import numpy as np
from matplotlib import cbook

import tarv

TITLE = "emblem_stamp: a watermark scaled, placed and pasted or cloned"
FITS = ["FIT_PASTE", "FIT_NORMAL", "FIT_MIX", "FIT_MONO"]


def panels(base):
    random.seed(7)
    np.random.seed(7)
    watermark = str(cbook.get_sample_data("logo2.png", asfileobj=False))
    for name, thresh in [("WATERMARK_UPLEFT", None), ("WATERMARK_CENTER", None),
                         ("WATERMARK_DOWNRIGHT", 200), ("WATERMARK_RANDOM_ALL", None)]:
        for fit in FITS:
            out = tarv.emblem_stamp(base["image"].copy(), watermark, getattr(tarv, name),
                                    getattr(tarv, fit), 1.0, (0.4, 0.6), thresh)
            yield "%s%s\n%s" % (name, " thresh=%d" % thresh if thresh else "", fit), out
