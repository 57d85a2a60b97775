"""The noise kinds of tarv.core.dusk_flare and the night darkening and grain
of tarv.core.dusk_grain, and the self-test blocks of the noise, night and
heat-map modules.

Results (dtype, shape, memory layout, bits), errors, warnings, printed lines
and both generators' states are compared with the plain NumPy renderings in
render_noise.py, draw for draw.
"""
import contextlib
import io
import os
import random
import re
import subprocess
import sys
import warnings

import cv2
import numpy as np
import pytest
from matplotlib import cbook

import render_noise as R
import tarv.core.dusk_flare as flare
import tarv.core.dusk_grain as grain
from conftest import run_python
from tarv.core.dusk_flare import create_gaussian_mask, generate_noisy
from tarv.core.dusk_grain import _dwn_brightness, _generate_dusk_grain, dusk_grain_transform

pytestmark = pytest.mark.usefixtures("seeded")

KINDS = ["gauss", "s&p", "poisson", "speckle"]


class Str(str):
    pass


class Proxy:
    """Stands in for a module global, passing every attribute through."""

    def __init__(self, target):
        self._target = target

    def __getattr__(self, name):
        return getattr(self._target, name)


@pytest.fixture(scope="module")
def photo():
    """matplotlib's Grace Hopper photograph, small (BGR uint8)."""
    image = cv2.imread(str(cbook.get_sample_data("grace_hopper.jpg", asfileobj=False)))
    return cv2.resize(image, (36, 44), interpolation=cv2.INTER_AREA)


def variants(photo):
    """Images of the element types, layouts and shapes the operations meet."""
    p = photo
    f32 = p.astype(np.float32)
    f32[3, 4, 1] = np.nan
    shifted = np.empty(p.nbytes * 8 + 1, np.uint8)[1:].view(np.float64).reshape(p.shape)
    shifted[...] = p
    frozen = p.copy()
    frozen.flags.writeable = False
    return {
        "uint8": p, "fortran": np.asfortranarray(p), "reversed": p[::-1, ::-2], "frozen": frozen,
        "int8": (p.astype(np.int16) - 128).astype(np.int8), "uint16": p.astype(np.uint16) * 257,
        "int64": p.astype(np.int64) * 3 - 300, "bool": p > 128, "float16": p.astype(np.float16),
        "float32 with NaN": f32, "misaligned float64": shifted, "big-endian": p.astype(">u2"),
        "one channel": p[:, :, :1], "no rows": p[:0], "grey": p[:, :, 0], "4-D": p[:, :, :, None],
        "0-D": np.array(7, np.uint8), "list": p[:2, :2].tolist(), "masked": np.ma.masked_array(p),
        "complex": p.astype(np.complex64),
    }


def part_message(error):
    """The unpacking messages of the module bodies' host (3.8-era wording)."""
    if error is None:
        return None
    m = re.fullmatch(r"not enough values to unpack \(expected \d+, got (\d+)\)", str(error))
    if m:
        n = int(m.group(1))
        return "need more than %d value%s to unpack" % (n, "" if n == 1 else "s")
    return str(error)


def generators():
    state = np.random.get_state()
    return random.getstate(), state[1].tobytes(), state[2:]


def outcome(fn, seed, *args, **kwargs):
    """(result, error, warnings, printed text, generator states) of one call."""
    random.seed(seed)
    np.random.seed(seed)
    printed = io.StringIO()
    with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(printed):
        warnings.simplefilter("always")
        try:
            result, error = fn(*args, **kwargs), None
        except Exception as e:  # noqa: BLE001 - compared by the caller
            result, error = None, e
    return result, error, [str(w.message) for w in caught], printed.getvalue(), generators()


def same_array(a, b):
    """Equal type, dtype, shape, memory layout and values (NaN equal to NaN)."""
    if type(a) is not type(b):
        return False
    if not isinstance(a, np.ndarray):
        return a == b
    if a.dtype != b.dtype or a.shape != b.shape or a.strides != b.strides:
        return False
    return equal(a, b)


def equal(a, b):
    """Equal values, NaN equal to NaN."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    if a.dtype.kind in "fc":
        nan = np.isnan(a)
        if not np.array_equal(nan, np.isnan(b)):
            return False
        a, b = a[~nan], b[~nan]
    return np.array_equal(a, b)


def assert_matches(native, rendering, seed, image, *args, **kwargs):
    """The native call and its rendering agree on everything observable, and
    the caller's image is unchanged."""
    before = np.array(image, copy=True)
    got = outcome(native, seed, image, *args, **kwargs)
    want = outcome(rendering, seed, image, *args, **kwargs)
    assert type(got[1]) is type(want[1]), (got[1], want[1])
    assert part_message(got[1]) == part_message(want[1])
    if want[1] is None:
        assert same_array(got[0], want[0])
        if isinstance(image, np.ndarray) and isinstance(got[0], np.ndarray):
            assert not np.shares_memory(got[0], image)
    assert got[2] == want[2], "different warnings"
    assert got[3] == want[3], "different output"
    assert got[4] == want[4], "different draws"
    assert equal(image, before), "the input changed"
    return got


# ---- the noise kinds ------------------------------------------------------------------


@pytest.mark.parametrize("kind", KINDS)
def test_noise_kinds_match_numpy(photo, kind):
    for name, image in variants(photo).items():
        for seed in range(3):
            assert_matches(generate_noisy, R.generate_noisy, seed, image, kind), name


def test_noise_kinds_with_noise_of_another_form(photo, monkeypatch):
    """Draws that are not the plain arrays NumPy returns (another dtype,
    indices counted from the end) are used as NumPy would use them."""
    normal, randn, randint = np.random.normal, np.random.randn, np.random.randint
    monkeypatch.setattr(np.random, "normal", lambda *a: normal(*a).astype(np.float32))
    monkeypatch.setattr(np.random, "randn", lambda *a: randn(*a).tolist())
    monkeypatch.setattr(np.random, "randint", lambda lo, hi, n: randint(lo, hi, n) - hi)
    for kind in KINDS:
        assert_matches(generate_noisy, R.generate_noisy, 0, photo, kind)


def test_noise_kinds_through_a_rebound_np(photo, monkeypatch):
    monkeypatch.setattr(flare, "np", Proxy(np))
    for kind in KINDS:
        for image in (photo, photo.astype(np.float32)):
            assert_matches(generate_noisy, R.generate_noisy, 1, image, kind)


@pytest.mark.parametrize("kind", ["Gauss", "gaussian", "", "s&p ", None])
def test_other_kinds_give_none_and_draw_nothing(photo, kind):
    state = generators()
    assert generate_noisy(photo, kind) is None
    assert generators() == state


@pytest.mark.parametrize("kind", [b"gauss", Str("gauss"), 1])
def test_kind_must_be_exactly_a_str(photo, kind):
    state = generators()
    message = "Argument 'noise_typ' has incorrect type (expected str, got %s)" % type(kind).__name__
    with pytest.raises(TypeError, match=re.escape(message)):
        generate_noisy(photo, kind)
    assert generators() == state


@pytest.mark.parametrize("kind", ["gauss", "s&p", "speckle"])
def test_kinds_that_unpack_three_axes(photo, kind):
    with pytest.raises(ValueError, match=r"^need more than 2 values to unpack$"):
        generate_noisy(photo[:, :, 0], kind)
    with pytest.raises(ValueError, match=re.escape("too many values to unpack (expected 3)")):
        generate_noisy(photo[None], kind)
    assert generate_noisy(photo[:, :, 0], "poisson").shape == photo.shape[:2]


def test_salt_and_pepper_counts_and_values():
    image = np.full((100, 100, 3), 77, np.uint8)
    out = generate_noisy(image, "s&p")
    changed = out != image
    assert out.dtype == np.uint8 and changed.sum() <= 120
    assert set(np.unique(out[changed])) <= {0, 255}


def test_salt_and_pepper_draws(monkeypatch):
    calls = []
    randint = np.random.randint
    monkeypatch.setattr(np.random, "randint", lambda *a: calls.append(a) or randint(*a))
    generate_noisy(np.zeros((100, 100, 3), np.uint8), "s&p")
    assert calls == [(0, 100, 60), (0, 100, 60), (0, 3, 60)] * 2


def test_salt_and_pepper_reaches_every_index():
    image = np.full((2, 3, 2), 9, np.uint16)
    hit = np.zeros(image.shape, bool)
    for seed in range(40):
        np.random.seed(seed)
        hit |= generate_noisy(image, "s&p") != image
    assert hit.all()


@pytest.mark.parametrize("dtype, salt", [(np.uint8, 255), (np.uint16, 65535), (np.int8, 127),
                                         (np.int32, 2 ** 31 - 1), (np.float32, 1.0), (np.float64, 1.0),
                                         (bool, True)])
def test_salt_is_the_largest_value_of_integer_types(dtype, salt):
    fill = 0.5 if np.dtype(dtype).kind == "f" else bool(salt) if dtype is bool else 2
    image = np.full((40, 40, 3), fill, dtype)
    out = generate_noisy(image, "s&p")
    assert out.dtype == image.dtype
    assert set(np.unique(out).tolist()) == {fill, salt, 0}


@pytest.mark.parametrize("shape", [(30, 40, 1), (1, 50, 3), (0, 4, 3), (3, 0, 0)])
def test_salt_and_pepper_on_short_and_empty_axes(shape):
    image = np.full(shape, 100, np.uint8)
    out = generate_noisy(image, "s&p")
    assert out.shape == shape and out is not image
    if image.size == 0:
        return
    assert set(np.unique(out)) == {0, 100, 255}


def test_create_gaussian_mask():
    assert create_gaussian_mask() is None
    assert create_gaussian_mask(**{}) is None
    with pytest.raises(TypeError, match=re.escape(
            "create_gaussian_mask() takes exactly 0 positional arguments (1 given)")):
        create_gaussian_mask(1)
    with pytest.raises(TypeError, match="create_gaussian_mask\\(\\) got an unexpected keyword argument 'b'"):
        create_gaussian_mask(a=1, b=2)


def test_flare_namespace():
    assert generate_noisy.__annotations__ == {"image": np.ndarray, "noise_typ": "str"}
    assert all(kind in generate_noisy.__doc__ for kind in KINDS)
    assert create_gaussian_mask.__doc__ is None


# ---- night darkening and grain ----------------------------------------------------------


DELTAS = [32, 50, 49, 100, 0, 3, -10, 32.5, 12, np.int64(60), np.float32(40.5), float("nan")]


def test_darkening_matches_numpy(photo):
    for name, image in variants(photo).items():
        for delta in DELTAS:
            assert_matches(_dwn_brightness, R.dwn_brightness, 0, image, delta), (name, delta)
    assert_matches(_dwn_brightness, R.dwn_brightness, 0, photo)


def test_darkening_offsets(photo):
    image = np.full((4, 5, 3), 200, np.uint8)
    image[0, 0] = 10
    for delta, low, high in [(32, 168, 174), (50, 150, 160), (3, 197, 197), (0, 200, 200), (-10, 208, 210)]:
        out = _dwn_brightness(image, delta)
        assert out is not image and len(np.unique(out[1:])) == 1
        assert low <= out[1, 0, 0] <= high
    assert (_dwn_brightness(image, 30)[0, 0] == 0).all()


@pytest.mark.parametrize("delta, printed", [(32, True), (49, True), (50, False), (0, True), (-10, True)])
def test_darkening_warns_below_50(photo, capsys, delta, printed):
    _dwn_brightness(photo, delta)
    assert capsys.readouterr().out == (R.WARNING + "\n" if printed else "")


def test_darkening_failures(photo, capsys):
    state = generators()
    with pytest.raises(TypeError, match="'<' not supported"):
        _dwn_brightness(photo, None)
    assert capsys.readouterr().out == "" and generators() == state
    with pytest.raises(AttributeError, match="'list' object has no attribute 'astype'"):
        _dwn_brightness([1, 2], 10)
    assert capsys.readouterr().out == R.WARNING + "\n" and generators() == state


def test_grain_and_transform_match_numpy(photo):
    for name, image in variants(photo).items():
        for seed in range(3):
            assert_matches(_generate_dusk_grain, R.generate_dusk_grain, seed, image), name
            assert_matches(dusk_grain_transform, R.dusk_grain_transform, seed, image, 40), name
            assert_matches(dusk_grain_transform, R.dusk_grain_transform, seed, image, 60), name


def test_transform_uses_its_steps_by_name(photo, monkeypatch):
    calls = []
    monkeypatch.setattr(grain, "_dwn_brightness", lambda *a: calls.append(("dwn", a[1])) or a[0])
    monkeypatch.setattr(grain, "_generate_dusk_grain", lambda a: calls.append(("grain",)) or "done")
    assert dusk_grain_transform(photo, 70) == "done"
    assert calls == [("dwn", 70), ("grain",)]


def test_grain_through_a_rebound_np(photo, monkeypatch):
    monkeypatch.setattr(grain, "np", Proxy(np))
    assert_matches(dusk_grain_transform, R.dusk_grain_transform, 2, photo, 55)


def test_transform_binding(photo):
    for args in [(photo,), (photo, 60, 1)]:
        with pytest.raises(TypeError, match=re.escape(
                "dusk_grain_transform() takes exactly 2 positional arguments (%d given)" % len(args))):
            dusk_grain_transform(*args)
    assert _dwn_brightness.__defaults__ == (32,)
    assert _dwn_brightness.__doc__.startswith("Decrease the brightness of the image")
    assert _generate_dusk_grain.__doc__.startswith("Add noise data to the image")
    assert "tarv.dusk_grain_transform(image, init_delta=12)" in dusk_grain_transform.__doc__


# ---- self-tests ---------------------------------------------------------------------------


RUN_AS_MAIN = """
    import importlib.util, json, os, sys
    os.chdir(%(cwd)r)
    import cv2
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot
    shown = []
    cv2.imshow = lambda title, image: shown.append([title, list(image.shape), str(image.dtype)])
    cv2.waitKey = lambda delay: shown.append(["key", delay]) or -1
    pyplot.show = lambda *a, **k: shown.append(["show"])
    origin = importlib.util.find_spec(%(name)r).origin
    spec = importlib.util.spec_from_file_location("__main__", origin)
    module = importlib.util.module_from_spec(spec)
    sys.modules["__main__"] = module
    spec.loader.exec_module(module)
    img = getattr(module, "img", None)
    print(json.dumps({"shown": shown, "name": module.__name__,
                      "registered": sys.modules[%(name)r] is module,
                      "globals": sorted(k for k in vars(module) if not k.startswith("__")),
                      "img": None if img is None else [list(img.shape), float(img[600, 600])]}))
"""


def run_as_main(name, cwd):
    """Loads a module file under the name "__main__" in a fresh interpreter,
    with the windows of cv2 and pyplot replaced by recorders."""
    return run_python(RUN_AS_MAIN % {"name": name, "cwd": str(cwd)})


@pytest.mark.parametrize("name", ["tarv.core.dusk_flare", "tarv.core.dusk_grain", "tarv.utils.bell_heatmap"])
def test_self_tests_do_not_run_on_import(name):
    report = run_python("""
        import contextlib, importlib, io, json
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            module = importlib.import_module(%r)
        print(json.dumps({"out": out.getvalue(), "globals": sorted(vars(module))}))
    """ % name)
    assert report["out"] == ""
    assert not {"test_img_path", "image", "img_size", "img"} & set(report["globals"])


def test_flare_self_test(tmp_path):
    report = run_as_main("tarv.core.dusk_flare", tmp_path)
    assert report["name"] == "__main__" and report["registered"]
    assert report["shown"] == [["gauss", [600, 512, 3], "uint8"], ["key", 0]]
    assert {"test_img_path", "image", "noisy_type", "noisy_image"} <= set(report["globals"])


def test_grain_self_test(tmp_path):
    report = run_as_main("tarv.core.dusk_grain", tmp_path)
    assert report["shown"] == []
    assert {"test_img_path", "image", "noisy_image"} <= set(report["globals"])
    for name in ("dwn.jpg", "result.jpg"):
        assert cv2.imread(str(tmp_path / name)).shape == (600, 512, 3)


def test_heatmap_self_test(tmp_path):
    report = run_as_main("tarv.utils.bell_heatmap", tmp_path)
    assert report["shown"] == [["show"]]
    assert report["img"] == [[1024, 1024], 1.0]
    assert {"img_size", "region", "xres", "yres", "img"} <= set(report["globals"])


@pytest.mark.parametrize("argv", [["tarv.core.slight_tilt"], ["tarv.core.TarV"], ["no.such.module"]])
def test_runner_names_the_modules_with_a_self_test(tmp_path, argv):
    proc = subprocess.run([sys.executable, "-m", "tarv", *argv], cwd=tmp_path, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr == ("%s has no self-test; these modules have one: tarv.core.dusk_flare, "
                           "tarv.core.dusk_grain, tarv.utils.bell_heatmap\n" % argv[0])


def test_runner_runs_a_self_test(tmp_path):
    proc = subprocess.run([sys.executable, "-m", "tarv", "tarv.utils.bell_heatmap"], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60, env=dict(os.environ, MPLBACKEND="Agg"))
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
