"""The dependency bounds the package declares are the releases CI tests.

pip keeps an installed release that meets a bound, so a bound below the
oldest tested release lets a user keep a cv2 that aborts the process (4.5.1
throws an uncaught C++ exception on thin clone regions).
"""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent


def declared_bounds():
    text = (ROOT / "pyproject.toml").read_text()
    deps = re.search(r"^dependencies = \[(.*?)^\]", text, re.S | re.M).group(1)
    return dict(re.findall(r'"([A-Za-z0-9_.-]+)>=([0-9.]+)"', deps))


def ci_pins():
    pins = {}
    for line in (ROOT / ".ci" / "lowest.txt").read_text().splitlines():
        line = line.split("#")[0].strip()
        if line:
            name, version = line.split("==")
            pins[name] = version
    return pins


def version_tuple(v):
    return tuple(int(x) for x in v.split("."))


def test_every_lower_bound_is_a_tested_release():
    bounds, pins = declared_bounds(), ci_pins()
    assert set(bounds) == set(pins)
    for name, bound in bounds.items():
        pin = version_tuple(pins[name])
        # The bound names the tested release, or a prefix of it (4.5.2 for 4.5.2.54).
        assert pin[:len(version_tuple(bound))] == version_tuple(bound), (name, bound, pins[name])


def test_the_aborting_cv2_release_is_excluded():
    assert version_tuple(declared_bounds()["opencv-python-headless"]) > (4, 5, 1, 999)
