"""Helpers shared by the benchmarks: photographs, records, timing and ratios.

Each case runs the native operation and a plain NumPy + cv2 rendering of the
same steps from the same seeds, checks that they give equal results, and
prints the ratio rendering time / native time: above 1.0 the native
operation is the faster one (LEGEND). Both sides use NumPy and cv2 as
installed.
"""

import os
import random
import sys
import time

import cv2
import numpy as np
from matplotlib import cbook

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

SIZES = [(1920, 1080), (512, 512)]

# Every ratio is the reference's time over the native time: the NumPy + cv2
# rendering, or for the call overhead a plain Python function.
LEGEND = "ratio = reference time / native time: above 1.0 the native side is faster"


def sample_path(name):
    return str(cbook.get_sample_data(name, asfileobj=False))


def photograph(w=1920, h=1080):
    """matplotlib's Grace Hopper photograph resized to w x h (BGR uint8)."""
    return cv2.resize(cv2.imread(sample_path("grace_hopper.jpg")), (w, h), interpolation=cv2.INTER_CUBIC)


def record(w=1920, h=1080):
    """A record of the photograph: a face and a badge polygon and their class mask (1, 2)."""
    image = photograph(w, h)
    sx, sy = w / 512, h / 600
    face = [(185, 95), (330, 90), (355, 260), (300, 340), (215, 335), (170, 250)]
    badge = [(330, 450), (400, 440), (410, 500), (340, 510), (330, 480), (330, 460)]
    keypoints = np.array([[v for x, y in poly for v in (int(x * sx), int(y * sy))]
                          for poly in (face, badge)], np.int32)
    mask = np.zeros((h, w), np.uint8)
    for value, row in enumerate(keypoints, start=1):
        cv2.fillPoly(mask, [row.reshape(-1, 2)], value)
    return {"image": image, "mask": mask, "keypoints": keypoints}


def seed_all(s):
    random.seed(s)
    np.random.seed(s)


def timed(fn, seeds, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for s in seeds:
            seed_all(s)
            fn()
        best = min(best, time.perf_counter() - start)
    return best / len(seeds)


def _equal(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_equal(a[k], b[k]) for k in a)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.asarray(a).dtype == np.asarray(b).dtype and np.array_equal(a, b)
    return a == b


def compare(label, native, rendering, seeds=range(10), check=_equal, net=None):
    """Prints the ratio rendering / native for one case.

    `native` and `rendering` take no argument and return the result; they are
    first run from the same seeds and their results checked with `check`.
    `net`, when given, is a callable run from the same seeds whose time (the
    draws both sides share, for example) is taken off both sides for a
    second, net ratio.
    """
    seeds = list(seeds)
    for s in seeds[:3]:
        seed_all(s)
        a = native()
        seed_all(s)
        b = rendering()
        if not check(a, b):
            raise SystemExit("%s: native and rendering differ (seed %d)" % (label, s))
    # Alternate the two sides, so that a change of the machine's load
    # weighs on both alike; the best of the rounds counts.
    t_native = t_render = float("inf")
    for _ in range(5):
        t_native = min(t_native, timed(native, seeds, repeat=1))
        t_render = min(t_render, timed(rendering, seeds, repeat=1))
    line = "  %-44s %6.2fx   (native %7.2f ms, rendering %7.2f ms)" % (
        label, t_render / t_native, t_native * 1e3, t_render * 1e3)
    if net is not None:
        # Only where the shared work leaves something of the native time to
        # compare; otherwise the line has no net figure.
        t_net = timed(net, seeds)
        if t_native - t_net > 0.05 * t_native:
            line += "   net of shared work %6.2fx" % ((t_render - t_net) / (t_native - t_net))
    print(line)
    return t_render / t_native


_versions_printed = False


def print_versions():
    """The versions in use and the legend, once per process (bench/run.py
    and the scripts it runs share this module)."""
    global _versions_printed
    if not _versions_printed:
        print("Python %s, NumPy %s, cv2 %s" % (sys.version.split()[0], np.__version__, cv2.__version__))
        print(LEGEND)
        _versions_printed = True
