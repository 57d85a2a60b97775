"""Noise, night, colour and heat maps on the photograph: native against the
plain NumPy + cv2 rendering.

Each case runs the native operation and the rendering in render_noise.py from
the same seeds, checks that the results are equal, and prints the ratio
rendering time / native time. The noise values come from NumPy's generator
on both sides and take most of the time, so every case that draws noise is
run a second time with each draw handing back the array it gave on its first
call ("draws fixed"): that ratio is the one net of the draws, timed directly.
(Taking the separately timed draws off both sides, as `net=` does, leaves a
few milliseconds out of a hundred and more, which a busy machine's noise
swamps; it is used where the shared work is small: the copy and the index
draws of salt and pepper, and the colour jitter's two cv2.cvtColor calls.)
"""

import contextlib
import io

import cv2
import numpy as np

import common
import render_noise as R
from tarv.core.dusk_flare import generate_noisy
from tarv.core.dusk_grain import _dwn_brightness, _generate_dusk_grain, dusk_grain_transform
from tarv.core.tint_jitter import hsv_transform
from tarv.utils.bell_heatmap import generate_gaussian_map


def shared_work(image):
    """What both sides of salt and pepper do alike: the copy and the draws."""
    n = int(np.ceil(0.004 * image.size * 0.5))

    def copy_and_draws():
        np.copy(image)
        for _ in range(2):
            for i in image.shape:
                np.random.randint(0, i, n)
    return copy_and_draws


@contextlib.contextmanager
def fixed_draws():
    """NumPy's draws replaced by the arrays they gave on first use (one per
    function and arguments' shape), so that a case times only the work
    around them: a net figure that does not depend on subtracting two
    large, noisy times."""
    saved = {name: getattr(np.random, name) for name in ("normal", "randn", "poisson", "randint")}
    cache = {}

    def fixed(name):
        def draw(*args):
            key = (name,) + tuple(np.shape(a) if isinstance(a, np.ndarray) else a for a in args)
            if key not in cache:
                cache[key] = saved[name](*args)
            return cache[key]
        return draw
    for name in saved:
        setattr(np.random, name, fixed(name))
    try:
        yield
    finally:
        for name, fn in saved.items():
            setattr(np.random, name, fn)


def quiet(fn, *args):
    """fn(*args) with its printed advice (init_delta below 50) kept off the report."""
    def call():
        with contextlib.redirect_stdout(io.StringIO()):
            return fn(*args)
    return call


def main():
    common.print_versions()
    for w, h in common.SIZES:
        image = common.photograph(w, h)
        print("%dx%d" % (w, h))
        for kind in ("gauss", "s&p", "poisson", "speckle"):
            common.compare("generate_noisy %r" % kind, lambda: generate_noisy(image, kind),
                           lambda: R.generate_noisy(image, kind),
                           net=shared_work(image) if kind == "s&p" else None)
            with fixed_draws():
                common.compare("  the same, draws fixed", lambda: generate_noisy(image, kind),
                               lambda: R.generate_noisy(image, kind))
        dark = _dwn_brightness(image, 60)
        common.compare("_dwn_brightness 60", lambda: _dwn_brightness(image, 60),
                       lambda: R.dwn_brightness(image, 60))
        common.compare("_generate_dusk_grain", lambda: _generate_dusk_grain(dark),
                       lambda: R.generate_dusk_grain(dark))
        with fixed_draws():
            common.compare("  the same, draws fixed", lambda: _generate_dusk_grain(dark),
                           lambda: R.generate_dusk_grain(dark))
        for delta in (12, 60):
            common.compare("dusk_grain_transform %d" % delta, quiet(dusk_grain_transform, image, delta),
                           quiet(R.dusk_grain_transform, image, delta))
            with fixed_draws():
                common.compare("  the same, draws fixed", quiet(dusk_grain_transform, image, delta),
                               quiet(R.dusk_grain_transform, image, delta))
        conversions = lambda: cv2.cvtColor(cv2.cvtColor(image, cv2.COLOR_BGR2HSV), cv2.COLOR_HSV2BGR)  # noqa: E731
        for fraction in (0.5, 2.0):
            common.compare("hsv_transform %s" % fraction, lambda: hsv_transform(image, fraction),
                           lambda: R.hsv_transform(image, fraction), net=conversions)
        face = [int(w * 0.35), int(h * 0.15), int(w * 0.69), int(h * 0.15),
                int(w * 0.69), int(h * 0.57), int(w * 0.35), int(h * 0.57)]
        for label, region in [("face", face), ("flat region", [10, 40, 90, 40, 90, 40, 10, 40])]:
            common.compare("generate_gaussian_map %s" % label, lambda: generate_gaussian_map((h, w), region),
                           lambda: R.generate_gaussian_map((h, w), region))


if __name__ == "__main__":
    main()
