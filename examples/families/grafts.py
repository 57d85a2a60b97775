"""Patch grafts: texture patches beneath the labels, occluding patches over them."""

import random

import numpy as np

import tarv
from _shared import changed, copy, sample_path

TITLE = ("backdrop_graft pastes a patch beneath the labels: label pixels keep their values\n"
         "overlay_graft pastes one over them (here on a record of the face alone): the labels are kept")


def counts(before, out, mask):
    moved = changed(before, out)
    return "%d px changed, %d of them labelled" % (moved.sum(), (moved & (mask != 0)).sum())


def panels(base):
    random.seed(3)
    np.random.seed(3)
    texture = sample_path("Minduka_Present_Blue_Pack.png")  # a picture with an alpha channel
    image, mask = base["image"], base["mask"]
    for position, fit, source in [("COPY_INTER", "FIT_PASTE", None), ("COPY_MASK_EDGE", "FIT_PASTE", None),
                                  ("COPY_IMAGE_EDGE", "FIT_NORMAL", None), ("COPY_RANDOM", "FIT_MIX", None),
                                  ("COPY_INTER", "FIT_PASTE", texture), ("COPY_RANDOM", "FIT_MONO", texture)]:
        out = tarv.backdrop_graft(copy(base, "mask", "keypoints"), prob=1.0,
                                  cover_position=getattr(tarv, position), fit_method=getattr(tarv, fit),
                                  image_source=source, size_ratio=(0.3, 0.5))
        yield "backdrop %s, %s%s\n%s" % (position, fit, ", texture" if source else ", own patch",
                                         counts(image, out["image"], mask)), out
    # The occlusion positions are relative to the box of all labels; a record
    # of the face alone shows them on one object.
    face = {"image": image, "mask": (mask == 1).astype(np.uint8), "keypoints": base["keypoints"][:1]}
    for position, fit, source in [("OCCLUSION_INTER", "FIT_PASTE", None),
                                  ("OCCLUSION_EDGDE", "FIT_PASTE", texture),
                                  ("OCCLUSION_EDGDE", "FIT_NORMAL", texture),
                                  ("OCCLUSION_RANDOM", "FIT_PASTE", None),
                                  ("OCCLUSION_INTER", "FIT_MIX", None),
                                  ("OCCLUSION_INTER", "FIT_MONO", texture)]:
        # A draw may place the patch beside the face (the positions are of its
        # box, and OCCLUSION_RANDOM anywhere): the panel shows the first draw
        # that covers it, and says how many missed.
        for missed in range(20):
            out = tarv.overlay_graft(copy(face, "mask", "keypoints"), prob=1.0,
                                     cover_position=getattr(tarv, position), fit_method=getattr(tarv, fit),
                                     image_source=source, size_ratio=(0.15, 0.3))
            covers = (changed(image, out["image"]) & (face["mask"] != 0)).any()
            if covers:
                break
        if not covers:
            note = "\n(none of %d draws covered the face)" % (missed + 1)
        elif missed:
            note = "\n(the first draw over the face; %d before it missed)" % missed
        else:
            note = ""
        yield "overlay %s, %s%s\n%s%s" % (position, fit, ", texture" if source else ", own patch",
                                          counts(image, out["image"], face["mask"]), note), out
