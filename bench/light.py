"""Light gradients on the photograph: native against the plain NumPy rendering.

Each case runs the native operation (or a light-gradient object's `do`) and
the rendering in render_light.py from the same seed, checks that the results
are equal, and prints the ratio rendering time / native time. The operations
also average the image (for their random light scale) on every call.
"""

import numpy as np

import common
import render_light as R
from tarv.core.lateral_shade import HorizontalLight, lateral_shade
from tarv.core.plumb_shade import VerticalLight, plumb_shade

LINEAR, LOG = 1, 2


def main():
    common.print_versions()
    for w, h in common.SIZES:
        image = common.photograph(w, h)
        bgra = np.dstack([image, np.full(image.shape[:2], 255, np.uint8)])
        grey = image[:, :, 1].copy()
        print("%dx%d" % (w, h))
        for name, native, rendering in [("lateral_shade", lateral_shade, R.lateral_shade),
                                        ("plumb_shade", plumb_shade, R.plumb_shade)]:
            for label, space_type, light_scale in [("linear, drawn scale", LINEAR, None),
                                                   ("log, drawn scale", LOG, None),
                                                   ("linear (-100, 50)", LINEAR, (-100, 50)),
                                                   ("log 3.5", LOG, 3.5)]:
                common.compare("%s %s" % (name, label),
                               lambda: native(image, 1.0, light_scale, space_type),
                               lambda: rendering(image, 1.0, light_scale, space_type))
        for name, native, rendering in [("HorizontalLight.do", HorizontalLight, R.HorizontalLight),
                                        ("VerticalLight.do", VerticalLight, R.VerticalLight)]:
            for label, picture in [("BGR", image), ("BGRA", bgra), ("grey", grey),
                                   ("float32", image.astype(np.float32))]:
                light, reference = native(1.0, LINEAR, 60), rendering(1.0, LINEAR, 60)
                common.compare("%s %s" % (name, label), lambda: light.do(picture),
                               lambda: reference.do(picture))


if __name__ == "__main__":
    main()
