"""Patch grafts: texture patches beneath the labels, occluding patches over them."""

import random

import numpy as np
from matplotlib import cbook

import tarv

TITLE = "backdrop_graft (beneath the labels) and overlay_graft (over them)"
FITS = ["FIT_PASTE", "FIT_NORMAL", "FIT_MIX", "FIT_MONO"]


def panels(base):
    random.seed(7)
    np.random.seed(7)
    texture = str(cbook.get_sample_data("Minduka_Present_Blue_Pack.png", asfileobj=False))
    for name in ["COPY_INTER", "COPY_MASK_EDGE", "COPY_IMAGE_EDGE", "COPY_RANDOM"]:
        source = texture if name == "COPY_RANDOM" else None
        for fit in FITS:
            data = {"image": base["image"], "mask": base["mask"]}
            out = tarv.backdrop_graft(data, prob=1.0, cover_position=getattr(tarv, name),
                                      fit_method=getattr(tarv, fit), image_source=source,
                                      size_ratio=(0.3, 0.5))
            yield "backdrop %s\n%s%s" % (name, fit, " (texture)" if source else ""), out["image"]
    for name in ["OCCLUSION_INTER", "OCCLUSION_EDGDE", "OCCLUSION_RANDOM"]:
        source = texture if name == "OCCLUSION_INTER" else None
        for fit in FITS:
            data = {"image": base["image"], "keypoints": base["keypoints"]}
            out = tarv.overlay_graft(data, prob=1.0, cover_position=getattr(tarv, name),
                                     fit_method=getattr(tarv, fit), image_source=source,
                                     size_ratio=(0.2, 0.35))
            yield "overlay %s\n%s%s" % (name, fit, " (texture)" if source else ""), out["image"]
