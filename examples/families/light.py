"""Light gradients: a horizontal or vertical brightness ramp, linear or logarithmic."""

import random

import numpy as np

import tarv
from _shared import labelled

TITLE = ("lateral_shade / plumb_shade and their classes HorizontalLight / VerticalLight: a brightness "
         "ramp across the width or down the height\n"
         "(light_space_process gives the ramp; the labels stay as they were)")


def ramp(space_type, scale, length):
    r = tarv.light_space_process(space_type, scale, length)
    return "ramp %+d ... %+d" % (round(r[0]), round(r[-1]))


def panels(base):
    random.seed(7)
    np.random.seed(7)
    image = base["image"]
    h, w = image.shape[:2]
    for name, fn, length in [("lateral_shade", tarv.lateral_shade, w), ("plumb_shade", tarv.plumb_shade, h)]:
        for space, space_type, scale in [("LINEAR", tarv.LIGHT_LINEAR, 90),
                                         ("LINEAR", tarv.LIGHT_LINEAR, (-120, 40)),
                                         ("LOG", tarv.LIGHT_LOG, 6), ("LOG", tarv.LIGHT_LOG, -6),
                                         ("LOG", tarv.LIGHT_LOG, 0.1)]:
            out = fn(image, 1.0, scale, space_type)
            yield "%s, LIGHT_%s, scale %s\n%s" % (name, space, scale, ramp(space_type, scale, length)), \
                labelled(out, base)
    # One object serves many images; each do() draws its own gate.
    random.seed(3)
    light = tarv.HorizontalLight(0.5, tarv.LIGHT_LINEAR, 120)
    for k in range(3):
        out = light.do(image)
        yield "HorizontalLight(0.5, LIGHT_LINEAR, 120)\n.do() call %d: %s" % (
            k + 1, "applied" if out is not image else "gate shut, input returned"), labelled(out, base)
    light = tarv.VerticalLight(1.0, tarv.LIGHT_LOG, (0, 2))
    yield "VerticalLight(1.0, LIGHT_LOG, (0, 2)).do()\n%s" % ramp(tarv.LIGHT_LOG, (0, 2), h), \
        labelled(light.do(image), base)
