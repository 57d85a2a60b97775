"""Rotation and mask repair: native against NumPy + cv2.

Both sides run from the same seeds (so they draw the same angle), their
records or masks are checked to be equal, and the ratio rendering time /
native time is printed: above 1.0 the native operation is the faster one.
The turn is bound by cv2.warpAffine and the repair by
cv2.connectedComponentsWithStats and the morphology, which both sides share.
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import render_tilt as R  # noqa: E402  (tests/, put on the path by common)
from tarv.core.label_scrub import label_scrub  # noqa: E402
from tarv.core.slight_tilt import slight_tilt  # noqa: E402
from tarv.utils.blob_bounds import blob_bounds  # noqa: E402


def spoilt(mask, seed=0):
    """The record's mask after lossy compression, with specks and thin lines."""
    rng = np.random.RandomState(seed)
    ok, jpeg = cv2.imencode(".jpg", mask * 80, [cv2.IMWRITE_JPEG_QUALITY, 15])
    out = (cv2.imdecode(jpeg, cv2.IMREAD_GRAYSCALE).astype(np.int64) + 26) // 80
    specks = rng.rand(*mask.shape) < 0.002
    out[specks] = rng.randint(1, 4, specks.sum())
    out[::97, :] = 3
    return out.astype(np.uint8)


def main():
    common.print_versions()
    for w, h in common.SIZES:
        print("%dx%d" % (w, h))
        record = common.record(w, h)
        mask_only = {"image": record["image"], "mask": record["mask"]}
        polygons = {"image": record["image"], "keypoints": record["keypoints"]}
        for label, data, use_bbox in [("slight_tilt image+mask+polygons", record, False),
                                      ("slight_tilt +boxes of polygons", record, True),
                                      ("slight_tilt mask only +mask boxes", mask_only, True),
                                      ("slight_tilt polygons only", polygons, False)]:
            common.compare(label,
                           lambda: slight_tilt(dict(data), (-30, 30), 1.0, 0, use_bbox),
                           lambda: R.slight_tilt(dict(data), (-30, 30), 1.0, 0, use_bbox))
        common.compare("blob_bounds", lambda: blob_bounds(mask_only, 0), lambda: R.blob_bounds(mask_only, 0))
        damaged = spoilt(record["mask"])
        for label, args in [("label_scrub", ()), ("label_scrub thresh 0.05", (None, 0, 0.05)),
                            ("label_scrub class_list [2, 1]", ([2, 1],))]:
            common.compare(label, lambda: label_scrub(damaged, *args), lambda: R.label_scrub(damaged, *args))


if __name__ == "__main__":
    main()
