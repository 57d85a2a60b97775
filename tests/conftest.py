"""Shared helpers of the tarv test suite."""

import json
import os
import random
import subprocess
import sys
import textwrap
import traceback

import cv2
import numpy as np
import pytest

import renderings

# Whether a request for more memory than exists fails as an allocation that returns
# nothing (NumPy's MemoryError) rather than ending the process: AddressSanitizer's allocator
# aborts on one unless allowed to return null.
HUGE_ALLOCATIONS_FAIL_SOFTLY = ("asan" not in os.environ.get("LD_PRELOAD", "")
                                or "allocator_may_return_null=1" in os.environ.get(
                                    "ASAN_OPTIONS", ""))

# Every element type a picture can have, for the operations that take a second picture:
# the numeric ones, bool, float16, complex, object and non-native byte orders.
ELEMENT_TYPES = [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                 np.uint64, np.float16, np.float32, np.float64, np.complex64, object, ">u2", ">f4"]


def run_python(code, *flags):
    """Runs `code` in a fresh interpreter (with this interpreter's tarv).

    The script reports by printing one JSON document as its last line; that
    document is returned. A failing script fails the calling test with its
    output.
    """
    env = dict(os.environ)
    proc = subprocess.run(
        [sys.executable, *flags, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, env=env, timeout=60,
    )
    if proc.returncode != 0:
        pytest.fail("subprocess failed (rc=%d)\nstdout:\n%s\nstderr:\n%s"
                    % (proc.returncode, proc.stdout, proc.stderr))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def tb_entries(exc):
    """(name, line, file) of every traceback entry of an exception."""
    return [(e.name, e.lineno, e.filename) for e in traceback.extract_tb(exc.__traceback__)]


def package_entries(exc):
    """The traceback entries that the package's modules added."""
    return [e for e in tb_entries(exc) if e[0].startswith(("tarv.", "init tarv."))]


@pytest.fixture
def seeded():
    """Seeds both shared generators and puts their states back afterwards."""
    py_state, np_state = random.getstate(), np.random.get_state()
    random.seed(1234)
    np.random.seed(1234)
    yield
    random.setstate(py_state)
    np.random.set_state(np_state)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Image sources on disk: two PNGs (four and three channels) and 16-bit PNGs."""
    folder = tmp_path_factory.mktemp("sources")
    cv2.imwrite(str(folder / "a.png"), renderings.sample_source())
    cv2.imwrite(str(folder / "b.png"), renderings.sample_image(26, 18, seed=2))
    deep = tmp_path_factory.mktemp("deep")
    cv2.imwrite(str(deep / "rgba16.png"), renderings.sample_source().astype(np.uint16) * 257)
    cv2.imwrite(str(deep / "rgb16.png"), renderings.sample_image(22, 34, seed=3).astype(np.uint16) * 300)
    return {"array": renderings.sample_source(), "png": str(folder / "a.png"),
            "pattern": str(folder / "*.png"), "list": [str(folder / "b.png"), str(folder / "a.png")],
            "rgba16": str(deep / "rgba16.png"), "rgb16": str(deep / "rgb16.png"), "none": None}


# ---- the grafts: one call, and a call against its rendering ----------------------------------


def outcome(fn, seed, data, *args, **kwargs):
    """(result, the record after the call, the error, the generator's state)."""
    random.seed(seed)
    data = dict(data)
    try:
        result, error = fn(data, *args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error = None, e
    return result, data, error, random.getstate()


def assert_matches(native, rendering, seed, data, **kwargs):
    """The native call and its rendering agree on everything observable."""
    got = outcome(native, seed, data, **kwargs)
    want = outcome(rendering, seed, data, **kwargs)
    assert type(got[2]) is type(want[2]), (got[2], want[2])
    if want[2] is None:
        assert got[0] is got[1]
        assert got[1]["image"].dtype == want[1]["image"].dtype
        np.testing.assert_array_equal(got[1]["image"], want[1]["image"])
    elif not isinstance(want[2], cv2.error):
        assert str(got[2]) == str(want[2])
    assert got[3] == want[3], "different draws"
    return got


def on_label_edge(k, b):
    """The box's corner k = {y, x} puts it across an edge of the labels' extent b."""
    def within(v, lo, hi, side, size):
        return max(0, lo - size) <= v <= min(side - size, hi)
    x = lambda lo, hi: within(k["x"], lo, hi, b["W"], b["w"])  # noqa: E731
    y = lambda lo, hi: within(k["y"], lo, hi, b["H"], b["h"])  # noqa: E731
    left_right = (x(b["c0"], b["c0"]) or x(b["cL"], b["cL"])) and y(b["r0"], b["rL"])
    top_bottom = x(b["c0"], b["cL"]) and (y(b["r0"], b["r0"]) or y(b["rL"], b["rL"]))
    return left_right or top_bottom
