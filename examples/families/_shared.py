"""Helpers of the demo's families: copies of the record, panels, amounts changed."""

import numpy as np

ALIGNED = {"classes": {0: 0, 1: 1, 2: 2}, "bg_mask": 255}


def copy(base, *keys):
    """A fresh record of the image and the given label keys (the operations
    may write into the arrays they are given)."""
    return {k: base[k].copy() for k in ("image",) + keys}


def aligned(base):
    """The record with its classes numbered as its polygon rows: class 0 the
    face, 1 the badge, 2 the ribbons, and 255 the background. The crops and
    erases read one number as both a class value and a row index, so a record
    with both kinds of labels is numbered this way for them."""
    mask = np.where(base["mask"] == 0, 255, base["mask"] - 1).astype(np.uint8)
    return {"image": base["image"].copy(), "mask": mask, "keypoints": base["keypoints"].copy()}


def labelled(image, base, **extra):
    """A panel for an image-only operation: its image with the record's labels,
    which the operation leaves as they were."""
    panel = {"image": image, "mask": base["mask"], "keypoints": base["keypoints"], "mask_as": "edges"}
    panel.update(extra)
    return panel


def changed(before, after):
    """Pixels where any channel differs."""
    diff = np.asarray(before) != np.asarray(after)
    return diff.any(axis=-1) if diff.ndim == 3 else diff


def amount(before, after):
    moved = changed(before, after)
    return "%d px changed (%.1f%%)" % (moved.sum(), 100.0 * moved.mean())


def box_of(region, margin=12):
    """(x0, y0, x1, y1) around the true pixels of a region, for a close-up."""
    ys, xs = np.nonzero(region)
    h, w = region.shape
    return (max(int(xs.min()) - margin, 0), max(int(ys.min()) - margin, 0),
            min(int(xs.max()) + margin + 1, w), min(int(ys.max()) + margin + 1, h))


def difference(before, after, gain=1):
    """|after - before|, largest channel, times gain, as a grey picture."""
    d = np.abs(np.asarray(after, np.int16) - np.asarray(before, np.int16))
    if d.ndim == 3:
        d = d.max(axis=2)
    return np.clip(d * gain, 0, 255).astype(np.uint8)


def sample_path(name):
    """A file of matplotlib's sample data."""
    from matplotlib import cbook
    return str(cbook.get_sample_data(name, asfileobj=False))
