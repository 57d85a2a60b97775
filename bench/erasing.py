"""Class erasing on a photograph: native against the NumPy + cv2 rendering.

Every case starts from a fresh copy of the record (the erases rewrite the
mask and paint the image in place); "net of shared work" takes that copy off
both sides, and for the random fill also NumPy's drawing of the values, which
both sides make the same way and which bounds that fill.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
import render_erase  # noqa: E402
from tarv.core.multi_region_erase import multi_region_erase  # noqa: E402
from tarv.core.single_region_erase import single_region_erase  # noqa: E402
from tarv.utils.void_paint import void_paint  # noqa: E402

FILLS = [("mean", "mean"), ("value", 127), ("random", "random")]


def fresh(base, labels):
    return {k: base[k].copy() for k in labels}


def region_elements(base, classes, rows):
    """Elements the random fill draws for: the classes' pixels and the polygons' pixels, times 3."""
    import cv2
    counts = [int(np.count_nonzero(base["mask"] == k)) for k in classes]
    for r in rows:
        m = np.zeros(base["mask"].shape)
        cv2.fillPoly(m, base["keypoints"][r].reshape(1, -1, 2), 1)
        counts.append(int(np.count_nonzero(m)))
    return [3 * c for c in counts]


def cases(w, h):
    base = common.record(w, h)
    face = (base["mask"] == 1).astype(np.uint8)
    for name, fill in FILLS:
        draws = region_elements(base, [1], [])

        def net(draws=draws, fill=fill):
            base["image"].copy()
            if fill == "random":
                for c in draws:
                    np.random.randint(0, 255, c)
        yield ("void_paint %s" % name,
               lambda fill=fill: void_paint(base["image"].copy(), face, fill),
               lambda fill=fill: render_erase.void_paint(base["image"].copy(), face, fill), net)

    for labels, label in [(("image", "mask"), "mask"), (("image", "keypoints"), "keypoints"),
                          (("image", "mask", "keypoints"), "both")]:
        for name, fill in FILLS:
            draws = region_elements(base, [1] if "mask" in labels else [], [1] if "keypoints" in labels else [])

            def net(labels=labels, draws=draws, fill=fill):
                fresh(base, labels)
                if fill == "random":
                    for c in draws:
                        np.random.randint(0, 255, c)
            yield ("single_region_erase %s, %s" % (label, name),
                   lambda labels=labels, fill=fill: single_region_erase(fresh(base, labels), 1, fill_type=fill),
                   lambda labels=labels, fill=fill: render_erase.single_region_erase(fresh(base, labels), 1,
                                                                                    fill_type=fill),
                   net)
        for name, fill in FILLS:
            draws = region_elements(base, [1, 2] if "mask" in labels else [],
                                    [0, 1] if "keypoints" in labels else [])

            def net(labels=labels, draws=draws, fill=fill):
                fresh(base, labels)
                if fill == "random":
                    for c in draws:
                        np.random.randint(0, 255, c)
            yield ("multi_region_erase %s, %s" % (label, name),
                   lambda labels=labels, fill=fill: multi_region_erase(fresh(base, labels), [1, 2], fill_type=fill),
                   lambda labels=labels, fill=fill: render_erase.multi_region_erase(fresh(base, labels), [1, 2],
                                                                                   fill_type=fill),
                   net)


def main():
    common.print_versions()
    for w, h in common.SIZES:
        print("%dx%d" % (w, h))
        for label, native, rendering, net in cases(w, h):
            common.compare(label, native, rendering, net=net)


if __name__ == "__main__":
    main()
