"""Noise, night and colour: the four noise kinds, night darkening with grain,
and the saturation and brightness jitter."""

import contextlib
import io
import random

import numpy as np

import tarv
from _shared import amount, difference, labelled

TITLE = ("generate_noisy, dusk_grain_transform and hsv_transform (image-only: the labels stay as they were)\n"
         "close-ups show the eyes; difference images show |output - photograph|, amplified where stated")
EYES = (200, 160, 340, 240)  # x0, y0, x1, y1


def stats(before, after):
    d = np.abs(np.asarray(after, np.int16) - np.asarray(before, np.int16))
    return "mean |change| %.1f levels, max %d" % (d.mean(), d.max())


def panels(base):
    random.seed(11)
    np.random.seed(11)
    image = base["image"]
    for kind, note in [("gauss", "noise sd 0.32 x 255, about 81 levels"),
                       ("s&p", "0.4% of the values set to 255 or 0"),
                       ("poisson", "subtle: about one level on a photograph"),
                       ("speckle", "x + x * n, n standard normal")]:
        out = tarv.generate_noisy(image, kind)
        yield "generate_noisy %r\n%s" % (kind, note), labelled(out, base)
        yield "close-up: the eyes\n%s" % stats(image, out), labelled(out, base, zoom=EYES)
        if kind == "s&p":
            yield "difference x 255, close-up\n%s" % amount(image, out), {
                "image": difference(image, out, 255), "zoom": EYES}
        if kind == "poisson":
            yield "difference x 60\n%s" % amount(image, out), {"image": difference(image, out, 60)}
    quiet = io.StringIO()  # below 50, init_delta prints its advice
    for delta in (12, 60, 120):
        with contextlib.redirect_stdout(quiet):
            out = tarv.dusk_grain_transform(image, delta)
        yield "dusk_grain_transform, init_delta %d\n(darker by %d to %d, then grain)" % (
            delta, delta - delta // 5, delta), labelled(out, base)
    yield "close-up of init_delta 120: the grain", labelled(out, base, zoom=EYES)
    for fraction in (0.3, 0.9):
        for k in range(2):
            out = tarv.hsv_transform(image, fraction)
            yield "hsv_transform, fraction %s, call %d\n%s" % (fraction, k + 1, stats(image, out)), \
                labelled(out, base)
