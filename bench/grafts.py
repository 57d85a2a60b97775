"""Grafts and watermark on a 1920x1080 photograph: native against NumPy + cv2.

For each operation and fit method both renderings run from the same seed (so
they draw the same patch, position and jitter), the results are checked to be
equal, and the ratio NumPy time / native time is printed: above 1.0 the
native operation is the faster one. The seamless modes spend most of their
time in OpenCV's cloning, which both sides share.
"""

import os
import random
import sys
import time

import cv2
import numpy as np
from matplotlib import cbook

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import render_emblem  # noqa: E402
import renderings  # noqa: E402
import tarv  # noqa: E402

FITS = [("FIT_PASTE", 1), ("FIT_NORMAL", 2), ("FIT_MIX", 3), ("FIT_MONO", 4)]


def photograph():
    path = cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)
    image = cv2.resize(cv2.imread(str(path)), (1920, 1080), interpolation=cv2.INTER_CUBIC)
    mask = np.zeros(image.shape[:2], np.uint8)
    cv2.fillPoly(mask, [np.array([[700, 150], [1250, 140], [1300, 600], [760, 620]], np.int32)], 1)
    cv2.fillPoly(mask, [np.array([[1200, 800], [1500, 790], [1520, 950], [1210, 960]], np.int32)], 2)
    return image, mask


def timed(fn, seeds):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for s in seeds:
            random.seed(s)
            fn()
        best = min(best, time.perf_counter() - start)
    return best / len(seeds)


def compare(label, native, numpy_rendering, seeds):
    for s in seeds[:3]:
        random.seed(s)
        a = native()
        random.seed(s)
        b = numpy_rendering()
        if not np.array_equal(a, b):
            raise SystemExit("%s: native and NumPy renderings differ (seed %d)" % (label, s))
    t_native = timed(native, seeds)
    t_numpy = timed(numpy_rendering, seeds)
    print("  %-34s %6.2fx   (native %6.2f ms, numpy %6.2f ms)"
          % (label, t_numpy / t_native, t_native * 1e3, t_numpy * 1e3))


def main():
    cv2.ipp.setUseIPP(False)  # the native side's OpenCV is built without IPP
    image, mask = photograph()
    texture = cv2.imread(str(cbook.get_sample_data("Minduka_Present_Blue_Pack.png", asfileobj=False)), -1)
    logo = cv2.imread(str(cbook.get_sample_data("logo2.png", asfileobj=False)), -1)
    seeds = list(range(10))
    print("ratio numpy / native on 1920x1080 (above 1.0: native is faster)")
    for op, native_op, numpy_op, cover in [
        ("backdrop_graft", tarv.backdrop_graft, renderings.backdrop_graft_numpy, 1),
        ("overlay_graft", tarv.overlay_graft, renderings.overlay_graft_numpy, 2),
    ]:
        for source_label, source in [("", None), (" +texture", texture)]:
            for fit_name, fit in FITS:
                args = (1.0, cover, fit, source, 0, (0.2, 0.4))
                compare("%s%s %s" % (op, source_label, fit_name),
                        lambda: native_op({"image": image, "mask": mask}, *args)["image"],
                        lambda: numpy_op({"image": image, "mask": mask}, *args)["image"], seeds)
    for fit_name, fit in FITS:
        for thresh in (None, 128):
            args = (logo, tarv.WATERMARK_RANDOM_ANCHOR, fit, 1.0, (0.25, 0.5), thresh)
            compare("emblem_stamp %s%s" % (fit_name, " thresh" if thresh else ""),
                    lambda: tarv.emblem_stamp(image.copy(), *args),
                    lambda: render_emblem.emblem_stamp_numpy(image.copy(), *args), seeds)


if __name__ == "__main__":
    main()
