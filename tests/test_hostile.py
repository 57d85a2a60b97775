"""Hostile input for every public function of tarv: property-based, with Hypothesis.

For each entry of hostile_strategies.TABLE (one per public function or method), generated calls
with hostile arguments must keep these invariants:
  - the process survives (no crash, no read or write outside an array: the guard-paged arrays of
    the strategies fault at once, and CI runs this suite under AddressSanitizer and UBSan);
  - a failure is an ordinary Python exception of the kinds the operation or its libraries raise
    (never SystemError, never a message leaking C++ internals);
  - a failing call leaves the caller's records (keys, order, bound objects) and arrays exactly as
    they were; a successful one changes the caller's arrays only where the operation writes in
    place (the erases' mask and image, the watermark's plain paste, void_paint's image,
    gaussian's point list), and records only where the operation stores its results;
  - the layout of the arrays (strides of any sign, misalignment, byte order, guard pages)
    changes no result: a call gives what it gives on C-contiguous native copies, same seeds.
Sizes far beyond memory run in a child process with bounded memory; the faults the suite found
stay mended through a table of small regression cases (REGRESSIONS).

Profiles (environment variable TARV_HOSTILE_PROFILE):
  - default: a few examples per function, seeded: a quick part of every plain test run;
  - "ci": seeded (derandomized), a bounded number of examples, no deadline: the sanitizer run;
  - "long": unseeded, about 200,000 examples over all functions (and half as many again for
    the layout check), run by

        TARV_HOSTILE_PROFILE=long python -m pytest tests/test_hostile.py -q -p no:cacheprovider

    which prints the number of examples run per function at the end (TARV_HOSTILE_EXAMPLES=<n>
    sets the examples per function of any profile, TARV_HOSTILE_STATS=1 prints the counts). With
    TARV_HOSTILE_TRACE=<file> every call is described in <file> before it is made, so the last
    line names the input of a crash.
"""
import collections
import json
import os
import random
import subprocess
import sys
import textwrap
import types
import warnings

import cv2
import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import hostile_strategies as H

# ---- profiles ----------------------------------------------------------------------------------

_COMMON = dict(deadline=None, database=None, print_blob=True,
               suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                      HealthCheck.filter_too_much,
                                      HealthCheck.function_scoped_fixture])
settings.register_profile("default", max_examples=25, derandomize=True, **_COMMON)
settings.register_profile("ci", max_examples=400, derandomize=True, **_COMMON)
settings.register_profile("long", max_examples=6500, derandomize=False,
                          **_COMMON)
PROFILE = os.environ.get("TARV_HOSTILE_PROFILE", "default")
PROFILED = settings.get_profile(PROFILE)
if os.environ.get("TARV_HOSTILE_EXAMPLES"):
    PROFILED = settings(PROFILED, max_examples=int(os.environ["TARV_HOSTILE_EXAMPLES"]))

LEAKED = ("std::", "vector::", "basic_string", "internal error in native code",
          "unknown error in native code", "terminate called", "bad_alloc", "nullptr",
          "libtarv")

COUNTS = {}


# ---- the invariants ----------------------------------------------------------------------------


def _walk(obj, seen, depth=0):
    """Every array and mapping reachable from obj through mappings, lists and tuples."""
    if id(obj) in seen or depth > 4:
        return
    if isinstance(obj, np.ndarray):
        seen[id(obj)] = obj
        return
    if isinstance(obj, (dict, H.RecordMap, H.KeysOnly)):
        seen[id(obj)] = obj
        inner = obj._d if isinstance(obj, (H.RecordMap, H.KeysOnly)) else obj
        for v in list(inner.values()):
            _walk(v, seen, depth + 1)
    elif isinstance(obj, (list, tuple)):
        seen[id(obj)] = obj
        for v in obj:
            _walk(v, seen, depth + 1)


def _array_state(a):
    if a.dtype.kind == "O":
        return [id(x) for x in a.ravel(order="K")], list(a.ravel(order="K"))
    return a.tobytes(order="A"), None


def _container_state(c, before=None):
    """Identities of a list's items or a mapping's keys and values, in order. A defaultdict
    adds the keys a read misses (bound to its factory's None): those are left out."""
    if isinstance(c, (list, tuple)):
        return [id(x) for x in c]
    inner = c._d if isinstance(c, (H.RecordMap, H.KeysOnly)) else c
    items = [(id(k), id(v)) for k, v in inner.items()]
    if before is not None and isinstance(c, collections.defaultdict):
        known = {k for k, _ in before}
        items = [kv for kv, (k, v) in zip(items, inner.items()) if kv[0] in known or v is not None]
    return items


class Snapshot:
    """The state of the caller's objects before a call, to compare with afterwards."""

    def __init__(self, call):
        self.objects = {}
        for v in list(call.args) + list(call.kwargs.values()):
            _walk(v, self.objects)
        self.keep = list(self.objects.values())  # no id is reused while we compare
        self.states = {}
        for k, o in self.objects.items():
            self.states[k] = _array_state(o) if isinstance(o, np.ndarray) else _container_state(o)

    def changed(self, allowed_arrays=(), containers=True):
        """Descriptions of what changed, ignoring the allowed arrays (and anything sharing
        memory with them) and, unless `containers`, the mappings and lists."""
        allowed = [a for a in allowed_arrays if isinstance(a, np.ndarray)]
        allowed_ids = {id(a) for a in allowed_arrays}
        out = []
        for k, o in self.objects.items():
            if k in allowed_ids:
                continue
            if isinstance(o, np.ndarray):
                if any(o is a or np.shares_memory(o, a) for a in allowed):
                    continue
                if _array_state(o)[0] != self.states[k][0]:
                    out.append("array %s %s changed" % (o.dtype, o.shape))
            elif containers and _container_state(o, self.states[k]) != self.states[k]:
                out.append("%s changed: %r" % (type(o).__name__, _short(o)))
        return out


def _short(o, n=300):
    text = repr(o)
    return text if len(text) <= n else text[:n] + "..."


def describe(v, depth=0):
    """A compact description of an argument, for notes and traces."""
    if isinstance(v, np.ndarray):
        flags = "".join(f for f, on in (("C", v.flags.c_contiguous), ("F", v.flags.f_contiguous),
                                        ("W", v.flags.writeable), ("A", v.flags.aligned)) if on)
        head = v.ravel()[:6].tolist() if v.dtype.kind not in "OV" else "..."
        return "array(%s, %s, strides=%s, %s, %s%s)" % (v.dtype, v.shape, v.strides, flags,
                                                       type(v).__name__, " " + str(head))
    if depth < 3 and isinstance(v, (dict, H.RecordMap, H.KeysOnly)):
        inner = v._d if isinstance(v, (H.RecordMap, H.KeysOnly)) else v
        return "%s{%s}" % (type(v).__name__, ", ".join(
            "%r: %s" % (k, describe(x, depth + 1)) for k, x in inner.items()))
    if depth < 3 and isinstance(v, (list, tuple)) and len(v) < 12:
        return "%s[%s]" % (type(v).__name__, ", ".join(describe(x, depth + 1) for x in v))
    return _short(v, 120)


def describe_call(entry, call):
    return "%s(%s)%s" % (entry.id, ", ".join(
        [describe(a) for a in call.args]
        + ["%s=%s" % (k, describe(v)) for k, v in call.kwargs.items()]),
        " [%s]" % call.abuse if call.abuse else "")


def assert_ordinary(entry, error):
    """A failure the caller can handle: the operation's or its libraries' own kind of error."""
    chain, e = [], error
    while e is not None and len(chain) < 10:
        chain.append(e)
        e = e.__cause__ or e.__context__
    for e in chain:
        assert not isinstance(e, SystemError), "SystemError: %s" % e
    assert isinstance(error, entry.ordinary) or type(error) is Exception, \
        "unexpected %s: %s" % (type(error).__name__, error)
    text = str(error)
    for word in LEAKED:
        assert word not in text, "leaked native detail in %r" % text


def resolve(call, module):
    """Light-gradient objects are built right before the call, in the operation's module."""
    def fix(v):
        if isinstance(v, H.Light):
            return v.self_value if v.plain else v.build(module)
        return v
    args = tuple(fix(a) for a in call.args)
    kwargs = {k: fix(v) for k, v in call.kwargs.items()}
    bound = {k: fix(v) for k, v in call.bound.items()}
    return H.Call(args, kwargs, bound, call.abuse)


def check(entry, module, call):
    """Makes the call and checks every invariant."""
    fn = entry.target(module)
    call = resolve(call, module)
    trace = os.environ.get("TARV_HOSTILE_TRACE")
    if trace:
        with open(trace, "a") as f:
            f.write(describe_call(entry, call) + "\n")
    snap = Snapshot(call)
    record = call.get("data", call.get("imgs"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            result = fn(*call.args, **call.kwargs)
        except Exception as e:  # noqa: BLE001 - the invariants are checked below
            assert_ordinary(entry, e)
            allowed = entry.writes_on_failure(call) if entry.writes_on_failure else ()
            changed = snap.changed(allowed, containers=True)
            assert not changed, "a failing call (%s: %s) changed %s" % (
                type(e).__name__, e, changed)
            if os.environ.get("TARV_HOSTILE_STATS") == "messages":
                return "error:%s:%s" % (type(e).__name__, " ".join(str(e).split())[-90:])
            return "error:" + type(e).__name__
    allowed = entry.writes(call) if entry.writes else ()
    changed = snap.changed(allowed, containers=not entry.writes_record)
    if entry.writes_record:  # only the record itself may change, not lists and tuples in it
        changed += [c for c in snap.changed(allowed, containers=True)
                    if not c.startswith(("dict", "OrderedDict", "DictSub", "RecordMap",
                                         "defaultdict"))]
    assert not changed, "the call changed %s" % sorted(set(changed))
    if entry.returns_record and not call.abuse:
        assert result is record, "the record was not returned"
    return "ok"


# ---- the property ------------------------------------------------------------------------------


def _load(entry):
    module = entry.load()
    if module is None:
        pytest.skip("%s does not import (yet)" % entry.module)
    return module


@pytest.fixture(scope="module", autouse=True)
def _report_counts(request):
    yield
    if (PROFILE == "long" or os.environ.get("TARV_HOSTILE_STATS")) and COUNTS:
        total = sum(sum(c.values()) for c in COUNTS.values())
        lines = ["%-40s %6d ok %6d errors  %s" % (
            k, c.get("ok", 0), sum(n for o, n in c.items() if o != "ok"),
            "\n    ".join([""] * (len(c) > 6) + ["%s=%d" % (o[6:], n) for o, n in sorted(c.items())
                                              if o != "ok"]))
            for k, c in sorted(COUNTS.items())]
        capture = request.config.pluginmanager.get_plugin("capturemanager")
        with capture.global_and_fixture_disabled():
            sys.stdout.write("\n".join(["", "hostile examples: %d" % total] + lines) + "\n")


@pytest.mark.parametrize("entry", H.TABLE, ids=lambda e: e.id)
def test_hostile_input_keeps_invariants(entry):
    """Generated calls of every public function keep the invariants above."""
    module = _load(entry)
    counts = COUNTS.setdefault(entry.id, {})

    @settings(PROFILED)
    @given(st.data())
    def run(data):
        call = data.draw(entry.calls(), label="call")
        outcome = check(entry, module, call)
        counts[outcome] = counts.get(outcome, 0) + 1

    run()


# ---- layout and byte order change nothing --------------------------------------------------


def _cv2_reads_byte_order():
    """Whether this cv2 reads arrays of the other byte order by their values (4.5 does not)."""
    mask = np.zeros((1, 2))
    cv2.fillPoly(mask, np.array([[[1, 0], [1, 1], [0, 1]]], ">i4"), 1)
    return mask[0, 1] == 1


CV2_READS_BYTE_ORDER = _cv2_reads_byte_order()


def canonical(v, depth=0):
    """A copy of an argument with every array C-contiguous, aligned and in native byte order
    (read-only where the original was; a subclass stays one, as NumPy's results on it differ;
    the byte order stays where cv2 itself misreads it), mappings and lists rebuilt."""
    if isinstance(v, np.ndarray):
        dtype = v.dtype
        if dtype.byteorder not in "=|" and dtype.names is None and CV2_READS_BYTE_ORDER:
            dtype = dtype.newbyteorder("=")
        c = np.array(v, dtype=dtype, order="C", copy=True, subok=True)
        if not v.flags.writeable:
            c.setflags(write=False)
        return c
    if depth > 4:
        return v
    if isinstance(v, H.RecordMap):
        return H.RecordMap({k: canonical(x, depth + 1) for k, x in v._d.items()})
    if isinstance(v, H.KeysOnly):
        return H.KeysOnly({k: canonical(x, depth + 1) for k, x in v._d.items()})
    if isinstance(v, collections.defaultdict):
        return collections.defaultdict(v.default_factory,
                                       {k: canonical(x, depth + 1) for k, x in v.items()})
    if isinstance(v, dict):
        return type(v)((k, canonical(x, depth + 1)) for k, x in v.items())
    if isinstance(v, tuple) and hasattr(v, "_fields"):
        return type(v)(*[canonical(x, depth + 1) for x in v])
    if isinstance(v, (list, tuple)):
        return type(v)(canonical(x, depth + 1) for x in v)
    return v


def relaid(v, layout, depth=0):
    """The argument with every array it holds put in memory of the given layout."""
    if isinstance(v, np.ndarray):
        return H.lay_out(v, layout) if v.dtype.kind != "O" or layout in ("f", "neg", "step") \
            else v
    if depth > 4 or isinstance(v, H.Light):
        return v
    if isinstance(v, H.RecordMap):
        return H.RecordMap({k: relaid(x, layout, depth + 1) for k, x in v._d.items()})
    if isinstance(v, H.KeysOnly):
        return H.KeysOnly({k: relaid(x, layout, depth + 1) for k, x in v._d.items()})
    if isinstance(v, collections.defaultdict):
        return collections.defaultdict(v.default_factory,
                                       {k: relaid(x, layout, depth + 1) for k, x in v.items()})
    if isinstance(v, dict):
        return type(v)((k, relaid(x, layout, depth + 1)) for k, x in v.items())
    if isinstance(v, tuple) and hasattr(v, "_fields"):
        return type(v)(*[relaid(x, layout, depth + 1) for x in v])
    if isinstance(v, (list, tuple)):
        return type(v)(relaid(x, layout, depth + 1) for x in v)
    return v


def same_values(a, b, depth=0):
    """Equal results: arrays of equal shape, dtype (byte order aside) and values (NaN equal to
    NaN), mappings with equal keys in order and equal values, sequences item by item."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if not (isinstance(a, np.ndarray) and isinstance(b, np.ndarray)):
            return False
        if a.shape != b.shape or a.dtype.newbyteorder("=") != b.dtype.newbyteorder("="):
            return False
        if a.dtype.kind == "O":
            return all(x is y or same_values(x, y, depth + 1)
                       for x, y in zip(a.ravel(), b.ravel()))
        if a.dtype.kind in "fc":
            return bool(((a == b) | ((a != a) & (b != b))).all())
        if a.dtype.names is not None and a.dtype == b.dtype:  # fields may hold NaN
            return np.ascontiguousarray(a).tobytes() == np.ascontiguousarray(b).tobytes()
        return a.tobytes() == np.asarray(b, dtype=a.dtype).tobytes() if a.dtype.names is None \
            else bool(np.array_equal(a, b))
    if depth > 5:
        return True
    if isinstance(a, (dict, H.RecordMap, H.KeysOnly)):
        if type(a) is not type(b):
            return False
        ia = a._d if isinstance(a, (H.RecordMap, H.KeysOnly)) else a
        ib = b._d if isinstance(b, (H.RecordMap, H.KeysOnly)) else b
        return list(ia) == list(ib) and all(same_values(ia[k], ib[k], depth + 1) for k in ia)
    if isinstance(a, (list, tuple)):
        return (type(a) is type(b) and len(a) == len(b)
                and all(same_values(x, y, depth + 1) for x, y in zip(a, b)))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    if type(a).__module__.startswith("tarv.") and type(a) is type(b):  # the light objects
        return same_values(vars(a), vars(b), depth + 1)
    try:
        return bool(a == b) or a is b
    except Exception:  # noqa: BLE001 - objects that refuse comparison
        return a is b


def _holds_generator(v, depth=0):
    if isinstance(v, types.GeneratorType):
        return True
    if depth > 4:
        return False
    if isinstance(v, (H.RecordMap, H.KeysOnly)):
        v = v._d
    if isinstance(v, dict):
        return any(_holds_generator(x, depth + 1) for x in v.values())
    if isinstance(v, (list, tuple)):
        return any(_holds_generator(x, depth + 1) for x in v)
    return False


def _seeded_outcome(fn, call, seed):
    random.seed(seed)
    np.random.seed(seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return fn(*call.args, **call.kwargs), None
        except Exception as e:  # noqa: BLE001 - compared below
            return None, e


LAYOUT_PROFILE = settings(PROFILED, max_examples=max(10, PROFILED.max_examples // 2))


@pytest.mark.parametrize("entry", H.TABLE, ids=lambda e: e.id)
def test_layout_and_byte_order_change_no_result(entry):
    """A call on non-contiguous, negative-stride, misaligned, byte-swapped or guard-paged arrays
    gives what it gives on C-contiguous native-order copies, with the same seeds: the same
    result and record, or the same kind of error."""
    module = _load(entry)
    fn = entry.target(module)

    @LAYOUT_PROFILE
    @given(st.data())
    def run(data):
        call = data.draw(entry.calls(), label="call")
        layout = data.draw(st.sampled_from(["as drawn", "swapped", "neg", "step", "misaligned",
                                            "f", "guard"]), label="every array")
        if layout != "as drawn":
            call = H.Call(relaid(call.args, layout), relaid(call.kwargs, layout), {}, call.abuse)
        call = resolve(call, module)
        if _holds_generator((call.args, call.kwargs)):
            return  # a generator is used up by the first call
        if entry.writes and any(not a.flags.writeable for a in Snapshot(call).keep
                                if isinstance(a, np.ndarray)):
            return  # whether a write reaches a read-only array depends on the layout
        plain = H.Call(canonical(call.args), canonical(call.kwargs), {}, call.abuse)
        seed = data.draw(st.integers(0, 2 ** 32 - 1), label="seed")
        got, got_error = _seeded_outcome(fn, call, seed)
        want, want_error = _seeded_outcome(fn, plain, seed)
        if want_error is not None or got_error is not None:
            assert type(got_error) is type(want_error), (got_error, want_error)
            return
        assert same_values(got, want), "results differ: %s vs %s" % (
            describe(got), describe(want))
        for name in ("data", "imgs"):  # the records after the call
            if name in call.kwargs:
                assert same_values(call.kwargs[name], plain.kwargs[name]), "records differ"
            elif call.args and [p[0] for p in entry.params][:1] == [name]:
                assert same_values(call.args[0], plain.args[0]), "records differ"

    run()


# ---- the checks catch what they guard ----------------------------------------------------------


def _writes(image):
    image[...] = 0
    return image


def _system_error(image):
    raise SystemError("returned a result with an exception set")


def _leaks_cpp(image):
    raise ValueError("std::vector::_M_range_check")


def _half_written(data):
    data["image"] = None
    raise KeyError("mask")


@pytest.mark.parametrize("fake, arg", [
    (_writes, lambda: np.ones((2, 2), np.uint8)),
    (_system_error, lambda: np.ones(2)),
    (_leaks_cpp, lambda: np.ones(2)),
    (_half_written, lambda: {"image": np.ones(2)}),
])
def test_checks_catch_the_faults_they_guard(fake, arg):
    """A function that writes its input, raises SystemError, leaks a C++ message or half-writes
    a record fails the checks."""
    module = type(sys)("fake")
    setattr(module, fake.__name__, fake)
    name = fake.__code__.co_varnames[0]
    entry = H.Entry("fake", fake.__name__, ((name, st.none()),), 1)
    value = arg()
    with pytest.raises(AssertionError):
        check(entry, module, H.Call((value,), {}, {name: value}))


# ---- faults found, as small regression cases ---------------------------------------------------


def _cv2_resize_error(dtype):
    """None where this cv2 scales pictures of `dtype`, else its error type (4.5 scales no bool
    and no float16 picture: the watermark fails there in its resize, before any paste)."""
    try:
        cv2.resize(np.ones((2, 3, 4), dtype), (3, 2))
        return None
    except cv2.error:
        return cv2.error


# (entry id, code building `args` and `kwargs` from np, H and cv2, expected error type or None
# for success, crashes or hangs: run in a subprocess only). Each case is a fault the suite found
# (or was known) and that is mended; `open` cases name faults still to be mended by a module's
# owner.
REGRESSIONS = [
    # A zero-width image made the grafts' label-mask copy hand a null pointer to memcpy.
    ("backdrop_graft.backdrop_graft",
     "args = ({'image': np.zeros((3, 0, 3), np.uint8), 'keypoints': []},); kwargs = {'prob': 1.0}",
     None, False),
    ("overlay_graft.overlay_graft",
     "args = ({'image': np.zeros((3, 0, 3), np.uint8), 'keypoints': []},); kwargs = {'prob': 1.0}",
     None, False),
    ("backdrop_graft.backdrop_graft",
     "args = ({'image': np.zeros((3, 0, 3), np.uint8), 'mask': np.zeros((3, 0), object)},);"
     " kwargs = {'prob': 1.0}", None, False),
    ("overlay_graft.overlay_graft",
     "args = ({'image': np.zeros((3, 0, 3), np.uint8), 'mask': np.zeros((3, 0), object)},);"
     " kwargs = {'prob': 1.0}", None, False),
    # An empty polygon row of 64-bit unsigned or byte-swapped integers reached cv2.fillPoly,
    # which cv2 4.5 cannot survive (a crash: run in a child process).
    ("outline_raster.outline_raster",
     "args = ({'image': np.zeros((3, 3, 3), np.uint8), 'keypoints': np.zeros((1, 0), np.uint64)},)"
     "; kwargs = {}", None, True),
    ("outline_raster.outline_raster",
     "args = ({'image': np.zeros((3, 3, 3), np.uint8), 'keypoints': np.zeros((2, 0), '>i4')},)"
     "; kwargs = {}", None, True),
    ("single_region_erase.single_region_erase",
     "args = ({'image': np.zeros((3, 3, 3), np.uint8), 'keypoints': np.zeros((1, 0), '>i8')},)"
     "; kwargs = {'class_num': 0}", None, True),
    # cv2 cannot convert a 0-d array as a Scalar (the rotation's borderValue=bg_mask) yet
    # returns, and the host raised SystemError: the conversion's TypeError is raised instead.
    ("slight_tilt.slight_tilt",
     "args = ({'image': np.zeros((1, 1, 3), np.uint8), 'mask': np.zeros((1, 1), np.uint8)},"
     " 0, 1.0, np.array(3), True); kwargs = {}", TypeError, False),
    # ... and the caller's own error when cv2 fails on one of its objects.
    ("slight_tilt.slight_tilt",
     "args = ({'image': np.zeros((1, 1, 3), np.uint8), 'mask': np.zeros((1, 1), np.uint8)},"
     " 0, 1.0, H.Exploding(), True); kwargs = {}", H.Hostile, False),
    # An empty heat map with a huge side ran its exponent loop over every row (a hang), or
    # raised SystemError for a vector larger than max_size(); NumPy's own errors for the axes
    # it cannot build are raised instead (in a child process, where allocations beyond
    # memory fail softly under the sanitizer too).
    ("bell_heatmap.generate_gaussian_map",
     "args = ((2 ** 62, 0), [1, 1, 5, 1, 5, 5, 1, 5]); kwargs = {}", ValueError, True),
    ("bell_heatmap.generate_gaussian_map",
     "args = ((0, 2 ** 62), [1, 1, 5, 1, 5, 5, 1, 5]); kwargs = {}", ValueError, False),
    ("bell_heatmap.generate_gaussian_map",
     "args = ((2 ** 59, 0), [1, 1, 5, 1, 5, 5, 1, 5]); kwargs = {}", MemoryError, True),
    ("bell_heatmap.generate_gaussian_map",
     "args = ((0, 2 ** 59), [3, 3, 3, 3, 3, 3, 3, 3]); kwargs = {}", MemoryError, True),
    # A class mask or image with rows but no columns (or the other way round), however many:
    # the crops' class search, the union of their regions and the mask boxes ran over every
    # row of it (a hang: in a child process); NumPy's steps see an empty array at once.
    ("single_region_crop.single_region_crop",
     "args = ({'image': np.zeros((8, 8, 3), np.uint8),"
     " 'mask': np.ones((H.LONG_EMPTY_SIDE, 0), np.uint8)},); kwargs = {'class_num': 1}",
     None, True),
    ("multi_region_crop.multi_region_crop",
     "a = np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.float64)"
     "; args = ({'image': a, 'mask': np.ones((H.LONG_EMPTY_SIDE, 0), np.uint8)},)"
     "; kwargs = {'class_num': 1, 'constant_size': True}", None, True),
    ("blob_bounds.blob_bounds",
     "args = ({'image': None, 'mask': np.zeros((H.LONG_EMPTY_SIDE, 0), np.int32)}, 0)"
     "; kwargs = {}", None, True),
    # tight_crop saw such an empty mask as empty at once in native byte order (IndexError), where
    # NumPy's sums, and so a byte-swapped mask, fail for a side too long for their vector.
    ("tight_crop.tight_crop",
     "args = (np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.uint8), np.zeros((H.LONG_EMPTY_SIDE, 0)),"
     " None); kwargs = {}", MemoryError if H.EMPTY_IS_FREE else IndexError, False),
    ("tight_crop.tight_crop",
     "args = (np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.uint8),"
     " np.zeros((H.LONG_EMPTY_SIDE, 0), '>f8'), None); kwargs = {}",
     MemoryError if H.EMPTY_IS_FREE else IndexError, False),
    # An empty image with rows but no columns, however many: the grafts' label mask was
    # copied row by row (a hang: in a child process).
    ("backdrop_graft.backdrop_graft",
     "args = ({'image': np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.uint8),"
     " 'mask': np.zeros((H.LONG_EMPTY_SIDE, 0), np.uint8)}, 1, 1, 1,"
     " np.full((10, 10, 3), 200, np.uint8)); kwargs = {}", cv2.error, True),
    ("overlay_graft.overlay_graft",
     "args = ({'image': np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.uint8),"
     " 'keypoints': np.zeros((0, 8), np.int32)}, 1, 1, 1,"
     " np.full((10, 10, 3), 200, np.uint8)); kwargs = {}", cv2.error, True),
    # The same image cut into a patch of its own (no image source): the patch, empty, was
    # jittered, and pasted, row by row. The label rows the placement sums are then more than
    # memory holds, as in NumPy's steps, where the side is that long.
    ("backdrop_graft.backdrop_graft",
     "args = ({'image': np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.float32),"
     " 'keypoints': np.zeros((0, 8), np.int32)}, 1, 1, 1); kwargs = {}",
     MemoryError if H.EMPTY_IS_FREE else None, True),
    ("overlay_graft.overlay_graft",
     "args = ({'image': np.zeros((H.LONG_EMPTY_SIDE, 0, 3), np.float32),"
     " 'keypoints': np.zeros((0, 8), np.int32)}, 1, 1, 1); kwargs = {}",
     MemoryError if H.EMPTY_IS_FREE else None, True),
    # A bool or float16 watermark at its own size (no resize converts it) was refused as an
    # "unsupported element type" (SystemError); it is stamped (where cv2 scales such pictures).
    ("emblem_stamp.emblem_stamp",
     "args = (np.zeros((60, 90, 3), np.uint8), np.ones((20, 30, 4), bool), 6, 1, 1.0,"
     " (0.34, 0.34)); kwargs = {}", _cv2_resize_error(bool), False),
    ("emblem_stamp.emblem_stamp",
     "args = (np.zeros((60, 90, 3), np.uint8), np.ones((20, 30, 4), np.float16), 6, 1, 1.0,"
     " (0.34, 0.34)); kwargs = {}", _cv2_resize_error(np.float16), False),
]


@pytest.mark.parametrize("entry_id", ["backdrop_graft.backdrop_graft", "overlay_graft.overlay_graft"])
@pytest.mark.parametrize("source", [None, "array"])
def test_grafts_take_images_of_either_byte_order(entry_id, source):
    """A big-endian uint16 image (the first hostile-input fault: refused as an "unsupported
    element type") is grafted as its native-order twin is, and keeps its element type."""
    entry = H.by_id(entry_id)
    fn = entry.target(_load(entry))
    rng = np.random.default_rng(3)
    image = rng.integers(0, 4000, (12, 14, 3)).astype(">u2")
    mask = np.zeros((12, 14), np.uint8)
    mask[3:7, 4:9] = 1
    src = rng.integers(0, 256, (6, 5, 3), dtype=np.uint8) if source else None
    out = []
    for img in (image, image.astype("=u2")):
        random.seed(4)
        data = {"image": img, "mask": mask}
        fn(data, prob=1.0, fit_method=1, image_source=src)
        out.append(data["image"])
    assert out[0].dtype == np.dtype(">u2") and out[1].dtype == np.dtype("=u2")
    np.testing.assert_array_equal(out[0], out[1])


def test_watermark_pastes_into_images_of_either_byte_order():
    """The plain paste writes a 16-bit watermark into a big-endian image by value (it wrote
    the native bytes, so the stamped pixels came out byte-swapped)."""
    entry = H.by_id("emblem_stamp.emblem_stamp")
    fn = entry.target(_load(entry))
    image = np.random.default_rng(5).integers(0, 4000, (10, 12, 3)).astype(">u2")
    watermark = (np.random.default_rng(6).integers(0, 60000, (4, 5, 3))).astype(np.uint16)
    out = []
    for img in (image.copy(), image.astype("=u2")):
        random.seed(7)
        out.append(fn(img, watermark, 4, 1, size_ratio=(0.5, 0.5)))
    assert out[0].dtype == np.dtype(">u2")
    np.testing.assert_array_equal(out[0], out[1])
    assert (out[0] != image).any()


def _regression_call(code):
    scope = {"np": np, "H": H, "cv2": cv2}
    exec(code, scope)  # noqa: S102 - the table's own code
    return H.Call(scope["args"], scope["kwargs"], {}, "")


@pytest.mark.parametrize("entry_id, code, expected, crashes", REGRESSIONS,
                         ids=["%s-%d" % (r[0].split(".")[-1], i) for i, r in enumerate(REGRESSIONS)])
def test_found_fault_stays_mended(entry_id, code, expected, crashes):
    """Each small case of a fault the hostile input found behaves soundly now."""
    entry = H.by_id(entry_id)
    if crashes:
        assert _run_in_subprocess(entry, code) == (expected.__name__ if expected else "None")
        return
    module = _load(entry)
    call = _regression_call(code)
    names = [p[0] for p in entry.params]
    call.bound.update(zip(names, call.args))
    call.bound.update(call.kwargs)
    fn = entry.target(module)
    if expected is None:
        assert check(entry, module, call) == "ok"
    else:
        with pytest.raises(expected):
            fn(*call.args, **call.kwargs)
        assert check(entry, module, call).startswith("error")


def _run_in_subprocess(entry, code):
    script = textwrap.dedent("""
        import importlib, numpy as np, cv2, hostile_strategies as H
        %s
        fn = H.by_id(%r).target(importlib.import_module(%r))
        try:
            fn(*args, **kwargs)
            print("outcome: None")
        except Exception as e:
            print("outcome:", type(e).__name__)
        print("survived")
    """) % (code, entry.id, entry.module)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.dirname(__file__)] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))
    if "asan" in env.get("LD_PRELOAD", ""):  # sizes beyond memory fail as allocations
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=env, timeout=120)
    assert proc.returncode == 0 and "survived" in proc.stdout, (
        "crashed (rc=%d):\n%s\n%s" % (proc.returncode, proc.stdout, proc.stderr[-3000:]))
    return proc.stdout.split("outcome: ")[1].split()[0]


# ---- very large declared sizes, in a child process with bounded memory -------------------------

HUGE = textwrap.dedent("""
    import importlib, json, os, resource, sys
    import numpy as np
    if "asan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
    img = np.zeros((8, 8, 3), np.uint8)
    big = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (1 << 20, 1 << 20, 3))
    bigmask = np.broadcast_to(np.uint8(1), (1 << 20, 1 << 20))
    CASES = [
        ("tarv.utils.span_fit", "span_fit", (img, img, (1e6, 1e6)), {}),
        ("tarv.utils.span_fit", "span_fit", (big, img, (0.5, 0.5)), {}),
        ("tarv.core.emblem_stamp", "emblem_stamp", (img, img), {"size_ratio": (1e5, 1e5)}),
        ("tarv.core.backdrop_graft", "backdrop_graft",
         ({"image": img, "mask": np.ones((8, 8), np.uint8)},),
         {"prob": 1.0, "image_source": img, "size_ratio": (1e5, 1e5)}),
        ("tarv.core.overlay_graft", "overlay_graft",
         ({"image": img, "mask": np.ones((8, 8), np.uint8)},),
         {"prob": 1.0, "image_source": img, "size_ratio": (1e5, 1e5)}),
        ("tarv.core.backdrop_graft", "backdrop_graft", ({"image": big, "mask": bigmask},),
         {"prob": 1.0}),
        ("tarv.core.overlay_graft", "overlay_graft", ({"image": big, "mask": bigmask},),
         {"prob": 1.0}),
        ("tarv.utils.outline_raster", "outline_raster",
         ({"image": big, "keypoints": np.zeros((1, 8), np.int32)},), {}),
        ("tarv.utils.shade_ramp", "light_space_process", (1, 5, 1 << 40), {}),
        ("tarv.utils.shade_ramp", "light_space_process", (2, 5, 1 << 40), {}),
        ("tarv.utils.bell_heatmap", "generate_gaussian_map", ((1 << 20, 1 << 20), [0] * 8), {}),
        ("tarv.utils.bell_heatmap", "generate_gaussian_map",
         ((1 << 31, 1 << 31), [0, 0, 4, 0, 4, 4, 0, 4]), {}),
        ("tarv.core.single_region_crop", "single_region_crop",
         ({"image": img, "mask": np.ones((8, 8), np.uint8)},),
         {"class_num": 1, "constant_size": True, "padding": 1 << 62}),
        ("tarv.core.dusk_flare", "generate_noisy", (big, "gauss"), {}),
        ("tarv.core.dusk_flare", "generate_noisy", (big, "s&p"), {}),
        ("tarv.core.dusk_grain", "_dwn_brightness", (big,), {}),
        ("tarv.core.lateral_shade", "HorizontalLight", (1.0,), {"do": big}),
        ("tarv.core.plumb_shade", "VerticalLight", (1.0,), {"do": big}),
    ]
    out = []
    for mod, name, args, kwargs in CASES:
        try:
            m = importlib.import_module(mod)
        except ImportError:
            continue
        print("case", mod, name, flush=True, file=sys.stderr)
        try:
            fn = getattr(m, name)
            if "do" in kwargs:
                fn(*args).do(kwargs["do"])
            else:
                fn(*args, **kwargs)
            out.append([mod, name, None, ""])
        except Exception as e:
            out.append([mod, name, type(e).__name__, str(e)[:200],
                        isinstance(e, SystemError)])
    print(json.dumps(out))
""")


def test_very_large_declared_sizes_fail_cleanly():
    """Sizes far beyond memory (as parameters, or as zero-stride arrays) end in an ordinary
    error or a result, never in a crash; run in a child with bounded memory (and, under the
    sanitizer, with allocations allowed to fail)."""
    env = dict(os.environ)
    if "asan" in env.get("LD_PRELOAD", ""):
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + \
            ":allocator_may_return_null=1:max_allocation_size_mb=6144"
    proc = subprocess.run([sys.executable, "-c", HUGE], capture_output=True, text=True,
                          env=env, timeout=600)
    assert proc.returncode == 0, "crashed (rc=%d) at:\n%s" % (
        proc.returncode, proc.stderr[-3000:])
    results = json.loads(proc.stdout.strip().splitlines()[-1])
    for mod, name, error, text, *system in results:
        assert not (system and system[0]), (mod, name, error, text)
        assert error in (None, "MemoryError", "ValueError", "OverflowError", "error",
                         "IndexError", "TypeError", "_ArrayMemoryError", "Exception"), \
            (mod, name, error, text)
        for word in LEAKED:
            assert word not in text, (mod, name, text)
