"""Repeated calls leak nothing, and the operations work in worker processes.

- 10,000 mixed calls of every function (successes and failures alike) grow neither the
  interpreter's allocated blocks nor the process's resident memory beyond noise.
- The operations run in `multiprocessing` workers under both the "spawn" and the "fork" start
  methods, the functions themselves sent by reference, and give what a serial run with the
  same seeds gives.
"""
import collections
import contextlib
import gc
import importlib
import multiprocessing
import os
import sys
import warnings

import cv2
import numpy as np
import pytest

import hostile_strategies as H

SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def _picture(h=48, w=64, c=3, seed=0):
    return np.random.default_rng(seed).integers(0, 256, (h, w, c), dtype=np.uint8)


def _mask(h=48, w=64):
    m = np.zeros((h, w), np.uint8)
    m[5:20, 8:30] = 1
    m[25:40, 30:60] = 2
    m[2:4, 60:63] = 3
    return m


def _kp():
    return np.array([[8, 5, 30, 5, 30, 20, 8, 20], [30, 25, 60, 25, 60, 40, 30, 40]], np.int32)


def _region(h=48, w=64):
    r = np.zeros((h, w), np.float64)
    r[10:30, 12:40] = 1
    return r


def _rec(*labels):
    rec = {"image": _picture()}
    if "mask" in labels:
        rec["mask"] = _mask()
    if "keypoints" in labels:
        rec["keypoints"] = _kp()
    return rec


PNG = lambda: H.SourceFiles.path("good/rgba.png")  # noqa: E731
MISSING = lambda: H.SourceFiles.path("missing.png")  # noqa: E731
TRUNCATED = lambda: H.SourceFiles.path("bad/truncated.png")  # noqa: E731
REGION8 = [10, 10, 30, 10, 30, 30, 10, 30]

# (module, function, builder of (args, kwargs)): successes and failures of every function.
CASES = [
    ("tarv.core.stub_op", "stub_op", lambda: ((_rec("mask"),), {})),
    ("tarv.core.stub_op", "stub_op", lambda: (([],), {})),
    ("tarv.utils.outline_raster", "outline_raster", lambda: ((_rec("keypoints"),), {})),
    ("tarv.utils.outline_raster", "outline_raster",
     lambda: (({"image": _picture(), "keypoints": _kp().astype(float)},), {})),
    ("tarv.utils.outline_raster", "outline_raster", lambda: ((_rec("keypoints"), [5]), {})),
    ("tarv.utils.outline_raster", "outline_raster",
     lambda: ((collections.OrderedDict(_rec("keypoints")),), {})),
    ("tarv.utils.span_fit", "span_fit", lambda: ((_picture(), _picture(20, 30, 4), (0.2, 0.5)), {})),
    ("tarv.utils.span_fit", "span_fit", lambda: ((_picture(), _picture(20, 30), (0.5, 0.2)), {})),
    ("tarv.utils.span_fit", "span_fit",
     lambda: ((_picture(), np.zeros((0, 0, 3), np.uint8), (0.2, 0.5)), {})),
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "fit_method": 1})),
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("keypoints"),), {"prob": 1.0, "image_source": PNG()})),
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "image_source": MISSING()})),
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "image_source": TRUNCATED()})),
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "cover_position": 9})),
    ("tarv.core.overlay_graft", "overlay_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "fit_method": 2, "size_ratio": (0.3, 0.5)})),
    ("tarv.core.overlay_graft", "overlay_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "image_source": [PNG()], "fit_method": 1})),
    ("tarv.core.overlay_graft", "overlay_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "fit_method": 7})),
    ("tarv.core.overlay_graft", "overlay_graft", lambda: (({"image": _picture()},), {})),
    ("tarv.core.emblem_stamp", "emblem_stamp", lambda: ((_picture(), PNG(), 7), {})),
    ("tarv.core.emblem_stamp", "emblem_stamp",
     lambda: ((_picture(), _picture(20, 30), 4, 2), {"thresh": 100})),
    ("tarv.core.emblem_stamp", "emblem_stamp", lambda: ((_picture(), None), {})),
    ("tarv.core.emblem_stamp", "emblem_stamp", lambda: ((_picture()[..., 0], PNG()), {})),
    ("tarv.core.single_region_crop", "single_region_crop",
     lambda: ((_rec("mask", "keypoints"),), {"class_num": 1, "padding": 2})),
    ("tarv.core.single_region_crop", "single_region_crop",
     lambda: ((_rec("mask"),), {"constant_size": True, "padding": (1, 4)})),
    ("tarv.core.single_region_crop", "single_region_crop",
     lambda: ((_rec("mask"),), {"class_num": []})),
    ("tarv.core.multi_region_crop", "multi_region_crop",
     lambda: ((_rec("mask", "keypoints"),), {"class_num": 2, "constant_size": True})),
    ("tarv.core.multi_region_crop", "multi_region_crop",
     lambda: (({"image": _picture(), "keypoints": _kp().astype(float)},), {})),
    ("tarv.utils.tight_crop", "tight_crop", lambda: ((_picture(), _region(), 2), {})),
    ("tarv.utils.tight_crop", "tight_crop", lambda: ((_picture(), _region() * 0, 2), {})),
    ("tarv.core.single_region_erase", "single_region_erase",
     lambda: ((_rec("mask", "keypoints"),), {"class_num": 1})),
    ("tarv.core.single_region_erase", "single_region_erase",
     lambda: ((_rec("mask"),), {"fill_type": "random"})),
    ("tarv.core.single_region_erase", "single_region_erase",
     lambda: ((_rec("mask", "keypoints"),), {"class_num": 1, "fill_type": None})),
    ("tarv.core.multi_region_erase", "multi_region_erase",
     lambda: ((_rec("mask", "keypoints"),), {"class_num": 2, "fill_type": 7})),
    ("tarv.core.multi_region_erase", "multi_region_erase",
     lambda: ((_rec("mask"),), {"class_num": "x"})),
    ("tarv.core.multi_region_erase", "multi_region_erase",
     lambda: ((_rec("mask"),), {"class_num": 1, "fill_type": 300})),
    ("tarv.utils.void_paint", "void_paint", lambda: ((_picture(), _region(), "mean"), {})),
    ("tarv.utils.void_paint", "void_paint", lambda: ((_picture(), _region(), "random"), {})),
    ("tarv.utils.void_paint", "void_paint", lambda: ((_picture(), _region(), 300), {})),
    ("tarv.utils.void_paint", "void_paint", lambda: ((_picture(), _region(5, 5), 3), {})),
    ("tarv.core.slight_tilt", "slight_tilt",
     lambda: ((_rec("mask", "keypoints"), 10), {"prob": 1.0, "use_bbox": True})),
    ("tarv.core.slight_tilt", "slight_tilt",
     lambda: ((_rec("keypoints"), (-10, 10)), {"prob": 0.0, "use_bbox": True})),
    ("tarv.core.slight_tilt", "slight_tilt", lambda: ((_rec("mask"), "x"), {"prob": 1.0})),
    ("tarv.core.slight_tilt", "slight_tilt",
     lambda: (({"image": _picture()[..., 0], "mask": _mask()}, 5), {"prob": 1.0})),
    ("tarv.utils.vertex_box", "vertex_box", lambda: ((_kp(),), {})),
    ("tarv.utils.vertex_box", "vertex_box", lambda: ((None,), {})),
    ("tarv.utils.blob_bounds", "blob_bounds", lambda: ((_rec("mask"), 0), {})),
    ("tarv.utils.blob_bounds", "blob_bounds", lambda: (({}, 0), {})),
    ("tarv.core.label_scrub", "label_scrub", lambda: ((_mask(),), {"delete_thresh": 0.1})),
    ("tarv.core.label_scrub", "label_scrub", lambda: ((_picture(),), {})),
    ("tarv.utils.shade_ramp", "light_space_process", lambda: ((1, 50, 64), {})),
    ("tarv.utils.shade_ramp", "light_space_process", lambda: ((2, 50, 64), {})),
    ("tarv.utils.shade_ramp", "light_space_process", lambda: ((3, 50, 64), {})),
    ("tarv.utils.shade_ramp", "light_space_process", lambda: ((2, (1, 2, 3), 64), {})),
    ("tarv.core.lateral_shade", "lateral_shade", lambda: ((_picture(), 1.0), {})),
    ("tarv.core.lateral_shade", "lateral_shade", lambda: ((_picture(), 1.0, None, 3), {})),
    ("tarv.core.plumb_shade", "plumb_shade", lambda: ((_picture(), 1.0, (-50, 50), 1), {})),
    ("tarv.core.plumb_shade", "plumb_shade", lambda: ((np.zeros((2, 2, 2, 2)), 1.0, 5), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "gauss"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "s&p"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "poisson"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "speckle"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture()[..., 0], "gauss"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), 1), {})),
    ("tarv.core.dusk_flare", "create_gaussian_mask", lambda: ((), {})),
    ("tarv.core.dusk_grain", "dusk_grain_transform", lambda: ((_picture(), 60), {})),
    ("tarv.core.dusk_grain", "dusk_grain_transform", lambda: ((_picture(), None), {})),
    ("tarv.core.dusk_grain", "_generate_dusk_grain", lambda: ((_picture()[..., 0],), {})),
    ("tarv.core.tint_jitter", "hsv_transform", lambda: ((_picture(),), {})),
    ("tarv.core.tint_jitter", "hsv_transform", lambda: ((_picture(), None), {})),
    ("tarv.core.tint_jitter", "hsv_transform", lambda: ((_picture()[..., 0],), {})),
    ("tarv.utils.bell_heatmap", "cal_sigma", lambda: ((10, 0.01), {})),
    ("tarv.utils.bell_heatmap", "cal_sigma", lambda: ((10, 1), {})),
    ("tarv.utils.bell_heatmap", "gaussian",
     lambda: ((np.random.default_rng(1).random((100, 2)), (3, 4), 2.0), {})),
    ("tarv.utils.bell_heatmap", "gaussian", lambda: ((np.zeros((10, 1)), (3, 4), 2.0), {})),
    ("tarv.utils.bell_heatmap", "generate_gaussian_map", lambda: (((32, 32), REGION8), {})),
    ("tarv.utils.bell_heatmap", "generate_gaussian_map", lambda: (([32, 32], REGION8), {})),
]


def _light(module, cls, ctor, image):
    def call():
        return getattr(importlib.import_module(module), cls)(*ctor).do(image())
    return call


def _loaded_cases():
    out = []
    for mod, name, build in CASES:
        try:
            fn = getattr(importlib.import_module(mod), name)
        except (ImportError, AttributeError):
            continue
        out.append((fn, build))
    for mod, cls in (("tarv.core.lateral_shade", "HorizontalLight"),
                     ("tarv.core.plumb_shade", "VerticalLight")):
        try:
            importlib.import_module(mod)
        except ImportError:
            continue
        out.append((_light(mod, cls, (1.0, 2, 20), _picture), lambda: ((), {})))
        out.append((_light(mod, cls, (1.0, 1, None), _picture), lambda: ((), {})))
    return out


def _rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def _run(cases, n):
    """n calls, cycling through the cases; warnings and printed lines go nowhere (pytest would
    keep them). Returns how many calls raised cv2.error."""
    cv2_errors = 0
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for i in range(n):
            fn, build = cases[i % len(cases)]
            args, kwargs = build()
            try:
                fn(*args, **kwargs)
            except cv2.error:
                cv2_errors += 1
            except Exception:  # noqa: BLE001 - failures are part of the mix
                pass
    return cv2_errors


def _cv2_error_leak():
    """Blocks that cv2 itself keeps per cv2.error it raises (some 4.x releases keep a few)."""
    def fail():
        try:
            cv2.fillPoly(np.zeros((4, 4)), np.zeros((1, 3, 2)), 1)
        except cv2.error:
            pass
    for _ in range(500):
        fail()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(1000):
        fail()
    gc.collect()
    return max(0.0, (sys.getallocatedblocks() - before) / 1000)


CV2_ERROR_LEAK = None


def _allowance(cv2_errors):
    """Blocks that cv2's own errors may keep (none with a current cv2)."""
    global CV2_ERROR_LEAK
    if CV2_ERROR_LEAK is None:
        CV2_ERROR_LEAK = _cv2_error_leak()
    return cv2_errors * CV2_ERROR_LEAK * 1.1


def test_ten_thousand_mixed_calls_leak_nothing():
    """10,000 calls, successes and failures of every function, grow neither the allocated
    blocks nor (outside the sanitizer, whose quarantine holds freed memory) the RSS. A leak
    grows every window of 10,000 calls alike, while the caches and free lists of NumPy, cv2 and
    the interpreter settle: up to three windows are measured and one must stay flat."""
    cases = _loaded_cases()
    if len(cases) < 10:
        pytest.skip("too few modules built")
    np.random.seed(0)
    _run(cases, 12_000)  # caches and free lists fill up
    per_call = 10_000 // len(cases)  # what one leaked block per call of one case adds
    windows = []
    for _ in range(3):
        gc.collect()
        blocks, rss = sys.getallocatedblocks(), _rss()
        cv2_errors = _run(cases, 10_000)
        gc.collect()
        grown_blocks, grown_rss = sys.getallocatedblocks() - blocks, _rss() - rss
        windows.append((grown_blocks, grown_rss))
        if grown_blocks < per_call + _allowance(cv2_errors) and (
                SANITIZED or grown_rss < 16 << 20):
            return
    pytest.fail("every window of 10,000 calls grew: (blocks, resident bytes) %s" % windows)


def test_every_leak_free_case_alone():
    """Each case on its own (so that a leak names its case): 150 calls add fewer than 50
    allocated blocks (beyond what cv2 keeps of its own errors) in one of two windows."""
    leaks = []
    for fn, build in _loaded_cases():
        _run([(fn, build)], 100)
        grown = []
        for _ in range(2):  # a second window when the first one grew (caches settling)
            gc.collect()
            before = sys.getallocatedblocks()
            cv2_errors = _run([(fn, build)], 150)
            gc.collect()
            grown.append(sys.getallocatedblocks() - before)
            if grown[-1] < 50 + _allowance(cv2_errors):
                break
        else:
            leaks.append((getattr(fn, "__qualname__", fn), build.__code__.co_firstlineno, grown))
    assert not leaks, leaks


# ---- worker processes --------------------------------------------------------------------------

# (module, function, builder of (args, kwargs)): operations whose results depend on the draws.
RANDOM_CASES = [
    ("tarv.core.backdrop_graft", "backdrop_graft",
     lambda: ((_rec("mask"),), {"prob": 1.0, "fit_method": 5, "cover_position": 4})),
    ("tarv.core.overlay_graft", "overlay_graft",
     lambda: ((_rec("keypoints"),), {"prob": 1.0, "image_source": PNG(), "fit_method": 1})),
    ("tarv.core.emblem_stamp", "emblem_stamp", lambda: ((_picture(), PNG(), 9, 5), {})),
    ("tarv.core.single_region_crop", "single_region_crop",
     lambda: ((_rec("mask", "keypoints"),), {"padding": (0, 6)})),
    ("tarv.core.multi_region_crop", "multi_region_crop",
     lambda: ((_rec("mask", "keypoints"),), {"constant_size": True})),
    ("tarv.core.single_region_erase", "single_region_erase",
     lambda: ((_rec("mask", "keypoints"),), {"fill_type": "random"})),
    ("tarv.core.multi_region_erase", "multi_region_erase",
     lambda: ((_rec("mask", "keypoints"),), {"fill_type": "random"})),
    ("tarv.core.slight_tilt", "slight_tilt",
     lambda: ((_rec("mask", "keypoints"), (-30, 30)), {"prob": 1.0, "use_bbox": True})),
    ("tarv.core.lateral_shade", "lateral_shade", lambda: ((_picture(), 1.0), {})),
    ("tarv.core.plumb_shade", "plumb_shade", lambda: ((_picture(), 1.0, None, 2), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "gauss"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "s&p"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "poisson"), {})),
    ("tarv.core.dusk_flare", "generate_noisy", lambda: ((_picture(), "speckle"), {})),
    ("tarv.core.dusk_grain", "dusk_grain_transform", lambda: ((_picture(), 60), {})),
    ("tarv.core.tint_jitter", "hsv_transform", lambda: ((_picture(), 0.8), {})),
    ("tarv.utils.bell_heatmap", "generate_gaussian_map", lambda: (((24, 32), REGION8), {})),
    ("tarv.utils.outline_raster", "outline_raster", lambda: ((_rec("keypoints"),), {})),
]


def _tasks():
    """(function, seed, args, kwargs) of every loaded random case, three seeds each."""
    out = []
    for mod, name, build in RANDOM_CASES:
        try:
            fn = getattr(importlib.import_module(mod), name)
        except (ImportError, AttributeError):
            continue
        for seed in (1, 22, 333):
            args, kwargs = build()
            out.append((fn, seed, args, kwargs))
    return out


def _same(a, b):
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return (isinstance(a, np.ndarray) and isinstance(b, np.ndarray) and a.dtype == b.dtype
                and a.shape == b.shape and bool(((a == b) | ((a != a) & (b != b))).all()))
    if isinstance(a, dict):
        return (isinstance(b, dict) and list(a) == list(b)
                and all(_same(a[k], b[k]) for k in a))
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(map(_same, a, b))
    return a == b


# Forking a process that runs threads (NumPy's and cv2's) is what users of the "fork" method do,
# and what this case checks; Python 3.12 warns of it on every fork.
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded, use of fork:DeprecationWarning")
@pytest.mark.parametrize("method", ["spawn", "fork"])
def test_operations_in_worker_processes_match_a_serial_run(method, capfd):
    """The functions, sent to the workers by reference, give there what they give here."""
    tasks = _tasks()
    if not tasks:
        pytest.skip("no random operation built")
    serial = [H.run_seeded(*t) for t in _tasks()]
    ctx = multiprocessing.get_context(method)
    with ctx.Pool(2) as pool:
        parallel = pool.starmap(H.run_seeded, tasks, chunksize=1)
    capfd.readouterr()
    assert len(parallel) == len(serial)
    for task, got, want in zip(tasks, parallel, serial):
        assert want[1] is None, (task[0].__qualname__, want[1])
        assert _same(got, want), (task[0].__qualname__, task[1])
