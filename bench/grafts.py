"""Grafts and watermark on the photograph: native against NumPy + cv2.

For each operation and fit method both sides run from the same seed (so they
draw the same patch, position and jitter), the results are checked to be
equal, and the ratio rendering time / native time is printed. The seamless
modes spend most of their time in cv2.seamlessClone, which both sides call.
"""

import cv2
import numpy as np

import common
import render_emblem
import renderings
import tarv

FITS = [("FIT_PASTE", 1), ("FIT_NORMAL", 2), ("FIT_MIX", 3), ("FIT_MONO", 4)]


def pictures(w, h):
    """A second picture a quarter of the image's sides (480 x 270 at 1920 x 1080),
    without and with an alpha channel (opaque inside an ellipse)."""
    pw, ph = w // 4, h // 4
    picture = common.photograph(pw, ph)
    alpha = np.zeros((ph, pw), np.uint8)
    cv2.ellipse(alpha, (pw // 2, ph // 2), (pw // 2 - 4, ph // 2 - 4), 0, 0, 360, 255, -1)
    return picture, np.dstack([picture, alpha])


def fitting_and_stamps(w, h, image):
    picture, with_alpha = pictures(w, h)
    common.compare("span_fit", lambda: tarv.span_fit(image, picture, (0.5, 0.5)),
                   lambda: renderings.span_fit(image, picture, (0.5, 0.5)))
    # The watermark at its own size (a quarter of the image's side) pasted at
    # a random anchor, each side into its own copy of the image.
    for label, watermark, thresh in [("", picture, None), (" alpha", with_alpha, None),
                                     (" thresh", picture, 128)]:
        mine, theirs = image.copy(), image.copy()
        args = (watermark, tarv.WATERMARK_RANDOM_ANCHOR, tarv.FIT_PASTE, 1.0, (0.25, 0.25), thresh)
        common.compare("emblem_stamp FIT_PASTE quarter%s" % label,
                       lambda: tarv.emblem_stamp(mine, *args),
                       lambda: render_emblem.emblem_stamp_numpy(theirs, *args))


def main():
    common.print_versions()
    texture = cv2.imread(common.sample_path("Minduka_Present_Blue_Pack.png"), -1)
    logo = cv2.imread(common.sample_path("logo2.png"), -1)
    for w, h in common.SIZES:
        base = common.record(w, h)
        image, mask = base["image"], base["mask"]
        print("%dx%d" % (w, h))
        fitting_and_stamps(w, h, image)
        for op, native_op, numpy_op, cover in [
            ("backdrop_graft", tarv.backdrop_graft, renderings.backdrop_graft_numpy, 1),
            ("overlay_graft", tarv.overlay_graft, renderings.overlay_graft_numpy, 2),
        ]:
            for source_label, source in [("", None), (" +texture", texture)]:
                for fit_name, fit in FITS:
                    args = (1.0, cover, fit, source, 0, (0.2, 0.4))
                    common.compare("%s%s %s" % (op, source_label, fit_name),
                                   lambda: native_op({"image": image, "mask": mask}, *args)["image"],
                                   lambda: numpy_op({"image": image, "mask": mask}, *args)["image"])
        for fit_name, fit in FITS:
            for thresh in (None, 128):
                # The plain paste writes into the image it is given: each side
                # stamps its own copy, call after call, so both stay equal.
                mine, theirs = image.copy(), image.copy()
                args = (logo, tarv.WATERMARK_RANDOM_ANCHOR, fit, 1.0, (0.25, 0.5), thresh)
                common.compare("emblem_stamp %s%s" % (fit_name, " thresh" if thresh else ""),
                               lambda: tarv.emblem_stamp(mine, *args),
                               lambda: render_emblem.emblem_stamp_numpy(theirs, *args))


if __name__ == "__main__":
    main()
