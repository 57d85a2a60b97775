"""Light gradients: a horizontal or vertical brightness ramp, linear or logarithmic."""
import random

import numpy as np

import tarv.core.lateral_shade
import tarv.core.plumb_shade
from tarv.core.TarV import LIGHT_LINEAR, LIGHT_LOG

TITLE = "Light gradients"


def panels(base):
    random.seed(7)
    np.random.seed(7)
    image = base["image"]
    lateral_shade = tarv.core.lateral_shade.lateral_shade
    plumb_shade = tarv.core.plumb_shade.plumb_shade
    for name, fn in [("lateral_shade", lateral_shade), ("plumb_shade", plumb_shade)]:
        yield "%s\nLIGHT_LINEAR, scale 80" % name, fn(image, 1.0, 80, LIGHT_LINEAR)
        yield "%s\nLIGHT_LINEAR, scale -80" % name, fn(image, 1.0, -80, LIGHT_LINEAR)
        yield "%s\nLIGHT_LINEAR, (-100, 50)" % name, fn(image, 1.0, (-100, 50), LIGHT_LINEAR)
        yield "%s\nLIGHT_LOG, scale 6" % name, fn(image, 1.0, 6, LIGHT_LOG)
        yield "%s\nLIGHT_LOG, scale -6" % name, fn(image, 1.0, -6, LIGHT_LOG)
        yield "%s\nLIGHT_LOG, scale 0.1" % name, fn(image, 1.0, 0.1, LIGHT_LOG)
        yield "%s\nLIGHT_LOG, (0, 2.2)" % name, fn(image, 1.0, (0, 2.2), LIGHT_LOG)
        yield "%s\nLIGHT_LINEAR, drawn scale" % name, fn(image, 1.0)
    # One object serves many calls; each call draws its own gate.
    light = tarv.core.lateral_shade.HorizontalLight(0.5, LIGHT_LINEAR, 120)
    for k in range(3):
        out = light.do(image)
        yield "HorizontalLight(0.5, LIGHT_LINEAR, 120)\ncall %d: %s" % (
            k + 1, "applied" if out is not image else "gate shut, input returned"), out
