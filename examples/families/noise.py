"""Noise, night and colour: the four noise kinds, night darkening with grain,
and the saturation and brightness jitter."""
import contextlib
import io
import random

import numpy as np

from tarv.core.dusk_flare import generate_noisy
from tarv.core.dusk_grain import _dwn_brightness, _generate_dusk_grain, dusk_grain_transform
from tarv.core.tint_jitter import hsv_transform

TITLE = "Noise, night and colour"


def panels(base):
    random.seed(11)
    np.random.seed(11)
    image = base["image"]
    for kind in ("gauss", "s&p", "poisson", "speckle"):
        yield "generate_noisy\n%r" % kind, generate_noisy(image, kind)
    # Below 50 the darkening prints its advice; the demo keeps its own output clean.
    with contextlib.redirect_stdout(io.StringIO()):
        dark = _dwn_brightness(image, 100)
        yield "_dwn_brightness\ninit_delta=100", dark
        yield "_generate_dusk_grain\nof the darkened image", _generate_dusk_grain(dark)
        yield "dusk_grain_transform\ninit_delta=12", dusk_grain_transform(image, 12)
        yield "dusk_grain_transform\ninit_delta=60", dusk_grain_transform(image, 60)
    for fraction in (0.5, 0.9, 2.0):
        for k in range(2):
            yield "hsv_transform\nfraction=%s, call %d" % (fraction, k + 1), hsv_transform(image, fraction)
