"""Hostile arguments for every public function of tarv, and the table of those functions.

Each entry of TABLE names one callable (module, qualified name), its parameters in order with a
Hypothesis strategy for each, which of the caller's objects it may write in place, and which
exception types are ordinary for it. Strategies mostly produce near-valid arguments, so that calls
reach deep into the operations, with hostile values mixed in: every NumPy dtype, 0-d to 4-d and
zero-size arrays, non-contiguous, negative-stride, misaligned, read-only and guard-paged memory,
NaN and infinity, None, strings, bytes, nested lists, dict subclasses and mappings that are not
dicts, records that lack keys or hold wrong types, parameters at and past their edges, and image
sources that are corrupt files, directories, missing paths or patterns without matches.

A module that does not import yet makes its entries skip (see `Entry.load`).
"""
import collections
import collections.abc
import ctypes
import dataclasses
import importlib
import mmap
import os
import pathlib
import random
import tempfile

import cv2
import numpy as np
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from conftest import HUGE_ALLOCATIONS_FAIL_SOFTLY


# ---- objects that misbehave -------------------------------------------------------------------


class Hostile(Exception):
    """Raised by the caller's own misbehaving objects; passing it on is ordinary."""


class Exploding:
    """Every protocol a native function may try raises Hostile."""

    def _boom(self, *args):
        raise Hostile("exploding object")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom
    __bool__ = __index__ = __int__ = __float__ = __len__ = __iter__ = _boom
    __getitem__ = __setitem__ = __contains__ = _boom
    __add__ = __radd__ = __sub__ = __rsub__ = __mul__ = __rmul__ = _boom
    __truediv__ = __rtruediv__ = __floordiv__ = __rfloordiv__ = __neg__ = _boom
    __array__ = _boom

    def __hash__(self):
        return 7

    def __repr__(self):
        return "Exploding()"

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        raise Hostile("exploding attribute %s" % name)


class Indexish:
    """Not an int, but usable as one through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return "Indexish(%r)" % self.value


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class ListSub(list):
    pass


class TupleSub(tuple):
    pass


class DictSub(dict):
    pass


class RecordMap(collections.abc.MutableMapping):
    """A record that is a mapping but not a dict."""

    def __init__(self, *args, **kwargs):
        self._d = dict(*args, **kwargs)

    def __getitem__(self, k):
        return self._d[k]

    def __setitem__(self, k, v):
        self._d[k] = v

    def __delitem__(self, k):
        del self._d[k]

    def __iter__(self):
        return iter(self._d)

    def __len__(self):
        return len(self._d)

    def __repr__(self):
        return "RecordMap(%r)" % (self._d,)


class KeysOnly:
    """Answers keys() and item reads, but refuses item assignment."""

    def __init__(self, d):
        self._d = dict(d)

    def keys(self):
        return self._d.keys()

    def __getitem__(self, k):
        return self._d[k]

    def __repr__(self):
        return "KeysOnly(%r)" % (self._d,)


class SubArray(np.ndarray):
    """A trivial ndarray subclass."""


def _factories():
    """Hostile scalar-ish values, fresh on every draw (None first: Hypothesis shrinks to it)."""
    return [
        lambda: None,
        lambda: 0,
        lambda: -1,
        lambda: 1,
        lambda: 2 ** 31,
        lambda: 2 ** 63,
        lambda: -(2 ** 63) - 1,
        lambda: 10 ** 30,
        lambda: True,
        lambda: False,
        lambda: 0.5,
        lambda: -0.0,
        lambda: float("nan"),
        lambda: float("inf"),
        lambda: float("-inf"),
        lambda: 1e308,
        lambda: 5e-324,
        lambda: 1j,
        lambda: "",
        lambda: "x",
        lambda: "mean",
        lambda: "*",
        lambda: "\x00",
        lambda: "\u00e9\u6f22",
        lambda: b"",
        lambda: b"mean",
        lambda: bytearray(b"ab"),
        lambda: [],
        lambda: [[]],
        lambda: [1, [2, [3, [4]]]],
        lambda: [None],
        lambda: ["a", "b"],
        lambda: (),
        lambda: (1,),
        lambda: (1, 2, 3),
        lambda: (None, None),
        lambda: ("a", "b"),
        lambda: {},
        lambda: {"image": None},
        lambda: DictSub(image=None),
        lambda: set(),
        lambda: frozenset([1]),
        lambda: range(3),
        lambda: slice(None),
        lambda: Ellipsis,
        lambda: object(),
        lambda: Exploding(),
        lambda: Indexish(2),
        lambda: Indexish(-(2 ** 70)),
        lambda: IntSub(3),
        lambda: FloatSub(0.25),
        lambda: StrSub("random"),
        lambda: ListSub([1, 2]),
        lambda: TupleSub((1, 2)),
        lambda: np.int8(-1),
        lambda: np.uint8(255),
        lambda: np.int64(2),
        lambda: np.uint64(2 ** 64 - 1),
        lambda: np.float16("inf"),
        lambda: np.float32("nan"),
        lambda: np.float64(0.5),
        lambda: np.longdouble(2),
        lambda: np.complex64(1j),
        lambda: np.bool_(True),
        lambda: np.datetime64("NaT", "s"),
        lambda: np.str_("gauss"),
        lambda: np.array(3),
        lambda: np.array(np.nan),
        lambda: np.array("x"),
        lambda: np.array([1, 2]),
        lambda: np.zeros((0,)),
        lambda: np.zeros((2, 2), object),
        lambda: len,
        lambda: np,
        lambda: int,
        lambda: pathlib.Path("."),
        lambda: (x for x in range(2)),
    ]


FACTORIES = _factories()
junk = st.sampled_from(range(len(FACTORIES))).map(lambda i: FACTORIES[i]())


def pool(*values):
    """One of `values` (fresh copies of mutable ones); the first is where Hypothesis shrinks to."""
    return st.sampled_from(range(len(values))).map(lambda i: _fresh(values[i]))


def _fresh(v):
    if isinstance(v, list):
        return type(v)(_fresh(x) for x in v)
    if isinstance(v, np.ndarray):
        return v.copy()
    if callable(v) and getattr(v, "__name__", "") == "<lambda>":
        return v()
    return v


class Param:
    """A parameter's good values (near-valid, edges included) and bad ones."""

    def __init__(self, good, bad):
        self.good, self.bad = good, bad

    def map(self, f):
        return Param(self.good.map(f), self.bad.map(f))


def mixed(good, edge=None):
    """A Param of `good` values and, as bad ones, `edge` values or junk."""
    return Param(good, junk if edge is None else st.one_of(edge, edge, junk))


def as_param(p):
    return p if isinstance(p, Param) else Param(p, p)


# ---- arrays ------------------------------------------------------------------------------------

NUMERIC_DTYPES = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
                  "float16", "float32", "float64", "longdouble", "complex64", "complex128", "bool"]
ODD_DTYPES = ["object", "datetime64[s]", "timedelta64[ms]", "U3", "S3", "V4",
              [("a", "u1"), ("b", "f4")], ">i4", ">f8"]
ALL_DTYPES = NUMERIC_DTYPES + ODD_DTYPES

LAYOUTS = ["c", "c", "c", "f", "neg", "step", "misaligned", "readonly", "guard", "guard_ro",
           "broadcast", "subclass", "swapped"]

_PAGE = mmap.PAGESIZE
_libc = ctypes.CDLL(None, use_errno=True)
_libc.mprotect.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]


def _guarded(base, readonly):
    """A copy of `base` whose last byte is followed by an inaccessible page (reads or writes past
    the end fault even without a sanitizer); with `readonly`, its own pages are read-only too."""
    nbytes = base.nbytes
    pages = (nbytes + _PAGE - 1) // _PAGE + 1
    m = mmap.mmap(-1, pages * _PAGE)
    view = ctypes.c_char.from_buffer(m)
    addr = ctypes.addressof(view)
    del view
    offset = (pages - 1) * _PAGE - nbytes
    out = np.frombuffer(m, dtype=base.dtype, count=base.size, offset=offset).reshape(base.shape)
    out[...] = base
    if _libc.mprotect(addr + (pages - 1) * _PAGE, _PAGE, 0) != 0:  # PROT_NONE
        raise OSError(ctypes.get_errno(), "mprotect")
    if readonly:
        out.setflags(write=False)
        if _libc.mprotect(addr, (pages - 1) * _PAGE, 1) != 0:  # PROT_READ
            raise OSError(ctypes.get_errno(), "mprotect")
    return out


def lay_out(base, layout):
    """`base`'s values in memory of the given layout (falls back to a copy where it cannot)."""
    base = np.asarray(base)
    plain = base.dtype.kind != "O" and base.dtype.itemsize > 0
    if layout == "f":
        return np.asfortranarray(base)
    if layout == "neg" and base.ndim:
        flip = (slice(None, None, -1),) * base.ndim
        return np.ascontiguousarray(base[flip])[flip]
    if layout == "step" and base.ndim:
        wide = np.zeros(base.shape[:-1] + (2 * base.shape[-1],), base.dtype)
        out = wide[..., ::2]
        out[...] = base
        return out
    if layout == "misaligned" and plain and base.dtype.itemsize > 1:
        buf = bytearray(base.nbytes + 1)
        out = np.frombuffer(buf, dtype=base.dtype, count=base.size, offset=1).reshape(base.shape)
        out[...] = base
        return out
    if layout == "readonly":
        out = base.copy()
        out.setflags(write=False)
        return out
    if layout in ("guard", "guard_ro") and plain and base.size:
        return _guarded(base, layout == "guard_ro")
    if layout == "broadcast" and base.ndim and base.shape[0] > 1:
        return np.broadcast_to(base[:1], base.shape)
    if layout == "subclass":
        return base.copy().view(SubArray)
    if layout == "swapped" and plain and base.dtype.itemsize > 1 and base.dtype.names is None:
        return base.astype(base.dtype.newbyteorder("S"))
    return base.copy()


layouts = st.sampled_from(LAYOUTS)


def _object_elements():
    return st.one_of(st.integers(-300, 300), st.floats(), st.none(), st.text(max_size=2),
                     st.just([1, 2]))


@st.composite
def hostile_arrays(draw, shape=None, dtypes=ALL_DTYPES):
    """Arrays of any dtype, 0-d to 4-d (zero-size included), in any layout."""
    dtype = np.dtype(draw(st.sampled_from(dtypes)))
    if shape is None:
        shape = draw(hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=5))
    if dtype.kind == "O":
        base = draw(hnp.arrays(dtype, shape, elements=_object_elements()))
    elif dtype.kind == "V" and dtype.names is None:
        base = np.zeros(shape, dtype)
    else:
        base = draw(hnp.arrays(dtype, shape))
    return lay_out(base, draw(layouts))


def _fill(dtype, shape, seed, lo=0, hi=256):
    """Deterministic pixel values for `shape` in `dtype` (mostly 0..255, as images hold)."""
    rng = np.random.default_rng(seed)
    dtype = np.dtype(dtype)
    values = rng.integers(lo, hi, size=shape)
    if dtype.kind == "f":
        values = values + rng.random(size=shape).round(2)
    if dtype.kind == "b":
        return (values % 2).astype(bool)
    if dtype.kind == "c":
        return values.astype(dtype) * (1 + 1j)
    if dtype.kind == "O":
        return values.astype(object)
    with np.errstate(all="ignore"):
        return values.astype(dtype)


IMAGE_DTYPES = ["uint8"] * 12 + ["uint16", "float32", "float64", "int32", "int8", "bool",
                                 "float16", "int64", "object", "complex64"]


def _empty_is_free():
    """Whether this NumPy makes an empty array with a huge side without memory (older releases
    allocate for one as if its empty axes had length one)."""
    try:
        np.zeros((2 ** 40, 0, 4), np.complex128)
        return True
    except MemoryError:
        return False


# Empty pictures of a side far longer than any picture (no memory: there is no pixel), where
# NumPy makes them; the regression table's empty arrays have LONG_EMPTY_SIDE. The sides are
# too long for a float64 vector of their length in any memory (256 TiB and more), so that the
# ramps and vectors that operations rightly build along a side fail at once.
EMPTY_IS_FREE = _empty_is_free()
EMPTY_SIDES = [2 ** 45, 2 ** 48, 2 ** 52] if EMPTY_IS_FREE and HUGE_ALLOCATIONS_FAIL_SOFTLY else []
LONG_EMPTY_SIDE = 2 ** 40 if EMPTY_IS_FREE else 2 ** 16


@st.composite
def sane_images(draw, max_side=20, min_side=0, channels=(3, 3, 3, 3, 1, 4, None), dtypes=None):
    """Pictures: mostly (H, W, 3) uint8, sometimes grey, 1 or 4 channels, another dtype or
    layout, with NaN and infinities sprinkled into float ones; now and then (where no side
    is asked for) an empty one with a huge side, which must be seen as empty at once."""
    h = draw(st.integers(min_side, max_side))
    w = draw(st.integers(min_side, max_side))
    if EMPTY_SIDES and min_side == 0 and draw(st.integers(0, 29)) == 0:
        n = draw(st.sampled_from(EMPTY_SIDES))
        h, w = draw(st.sampled_from([(n, 0), (0, n)]))
    c = draw(st.sampled_from(channels))
    dtype = draw(st.sampled_from(dtypes or IMAGE_DTYPES))
    shape = (h, w) if c is None else (h, w, c)
    base = _fill(dtype, shape, draw(st.integers(0, 2 ** 16)))
    if np.dtype(dtype).kind == "f" and base.size and draw(st.integers(0, 5)) == 0:
        with np.errstate(all="ignore"):
            base.flat[draw(st.integers(0, base.size - 1))] = draw(
                st.sampled_from([np.nan, np.inf, -np.inf, -1.0, 1e30]))
    return lay_out(base, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))


WATERMARK_DTYPES = NUMERIC_DTYPES + ["object", ">i4", ">f8", ">u2"]


@st.composite
def sized_pictures(draw, first="image", second="watermark", record=False):
    """A picture and a second picture to fit to it, with the size_ratio, of every element type
    each (the first of any image dtype, the second of any dtype at all); mostly the
    ratio is the one that keeps the second picture's own size, so that no resize converts its
    element type before the operation itself meets it. With `record`, the first is the image
    of a clean data record."""
    if record:
        rec = draw(records(clean=True))
        img = rec["image"]
    else:
        img = draw(sane_images(max_side=24, min_side=1, channels=(3, 3, 3, 4, None, 1),
                               dtypes=IMAGE_DTYPES * 2 + NUMERIC_DTYPES))
    h, w = img.shape[:2]
    # (no longer than the pictures drawn here: the image may be empty with a huge side)
    hh, ww = draw(st.integers(1, min(max(h, 1), 24))), draw(st.integers(1, min(max(w, 1), 24)))
    c = draw(st.sampled_from([4, 4, 3, None, 1]))
    dtype = draw(st.sampled_from(WATERMARK_DTYPES))
    base = _fill(dtype.lstrip(">") if dtype.startswith(">") else dtype,
                 (hh, ww) if c is None else (hh, ww, c), draw(st.integers(0, 2 ** 16)))
    if dtype.startswith(">"):
        base = base.astype(dtype)
    second_pic = lay_out(base, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))
    if h and w and draw(st.integers(0, 2)):
        # span_fit's long side is int(side * ratio): this ratio gives the picture's own.
        long_side, side = (ww, w) if ww > hh else (hh, h)
        ratio = (long_side + 0.5) / side
        size_ratio = draw(st.sampled_from([(ratio, ratio), [ratio, ratio]]))
    else:
        size_ratio = draw(ratios.good)
    out = {second: second_pic, "size_ratio": size_ratio}
    out.update({"data": rec} if record else {first: img})
    return out


def fitted_pair(first="image", second="watermark", record=False, second_param=None):
    """The joint Param of sized_pictures; bad: each of the three drawn good or bad."""
    first_param = records_or_junk() if record else images()
    second_param = second_param or image_sources(with_none=False)
    names = ["data" if record else first, second, "size_ratio"]
    params = [first_param, second_param, ratios]
    good = st.one_of(sized_pictures(first, second, record),
                     sized_pictures(first, second, record),
                     st.fixed_dictionaries({n: p.good for n, p in zip(names, params)}))
    bad = st.fixed_dictionaries({n: st.one_of(p.good, p.bad) for n, p in zip(names, params)})
    return Param(good, bad)


def images(max_side=20, **kwargs):
    """An image argument: a picture; bad: any array, or no array at all."""
    return Param(sane_images(max_side=max_side, **kwargs), st.one_of(hostile_arrays(), junk))


@st.composite
def class_masks(draw, h, w, max_classes=4, clean=False, dtypes=("uint8",) * 6 + (
        "int32", "int64", "uint16", "int8", "float64", "float32", "bool", "object")):
    """A (h, w) class mask painted with rectangles of a few classes, in one of several dtypes
    and layouts; unless `clean`, sometimes of another shape."""
    dtype = np.dtype(draw(st.sampled_from(dtypes)))
    bg = draw(st.sampled_from([0, 0, 0, 1, 255]))
    mask = np.full((h, w), bg, dtype=np.int64)
    for _ in range(draw(st.integers(0, max_classes))):
        cls = draw(st.sampled_from([1, 2, 3, 5, 255, 0, -1, 300]))
        y0, y1 = sorted(draw(st.tuples(st.integers(0, h), st.integers(0, h))))
        x0, x1 = sorted(draw(st.tuples(st.integers(0, w), st.integers(0, w))))
        mask[y0:y1, x0:x1] = cls
    with np.errstate(all="ignore"):
        mask = mask.astype(dtype)
    form = "2d" if clean else draw(st.sampled_from(["2d"] * 6 + ["3d1", "3d3", "1d", "T"]))
    if form == "3d1":
        mask = mask[..., None]
    elif form == "3d3":
        mask = np.repeat(mask[..., None], 3, axis=2)
    elif form == "1d":
        mask = mask.ravel()
    elif form == "T":
        mask = mask.T
    return lay_out(mask, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))


@st.composite
def keypoint_arrays(draw, h, w, clean=False):
    """A keypoints array: rows of polygon corners around an (h, w) image, int32 when `clean`,
    else sometimes of another dtype or shape, or a list."""
    n = draw(st.integers(0, 4))
    k = draw(st.sampled_from([3, 4, 4, 5] if clean else [3, 4, 2, 1, 0]))
    # (around the picture's corner when a side is huge: cv2 spends seconds filling a polygon
    # whose corners lie near the ends of the int32 range, which the junk draws below still ask)
    span = min(max(h, w, 1), 64)
    lo = draw(st.sampled_from([0, 0, 0, -span] + ([] if clean else [-(2 ** 31)])))
    hi = draw(st.sampled_from([span, span, 2 * span] + ([] if clean else [2 ** 31 - 1])))
    rng = np.random.default_rng(draw(st.integers(0, 2 ** 16)))
    pts = rng.integers(lo, hi, size=(n, 2 * k), endpoint=False)
    if n and k >= 3 and draw(st.booleans()):  # a proper rectangle inside the image
        y0, x0 = rng.integers(0, max(min(h, span), 1)), rng.integers(0, max(min(w, span), 1))
        y1, x1 = min(h, y0 + 1 + rng.integers(0, 8)), min(w, x0 + 1 + rng.integers(0, 8))
        rect = [x0, y0, x1, y0, x1, y1, x0, y1] + [x0, y0] * (k - 4)
        pts[0] = rect[: 2 * k]
    dtype = "int32" if clean else draw(st.sampled_from(
        ["int32"] * 3 + ["int64", "float32", "float64", "uint8", "int16", "object", "bool"]))
    with np.errstate(all="ignore"):
        pts = pts.astype(dtype)
    form = "2d" if clean else draw(st.sampled_from(["2d"] * 3 + ["odd", "1d", "3d", "list",
                                                                  "rows"]))
    if form == "odd" and pts.shape[1]:
        pts = pts[:, :-1]
    elif form == "1d":
        pts = pts.ravel()
    elif form == "3d":
        pts = pts.reshape(n, k, 2)
    elif form == "list":
        return pts.tolist()
    elif form == "rows":
        return [lay_out(r, "c") for r in pts]
    return lay_out(pts, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))


RECORD_TYPES = ["dict"] * 4 + ["OrderedDict", "DictSub", "RecordMap", "defaultdict", "KeysOnly"]


@st.composite
def records(draw, max_side=20, clean=False):
    """A data record: a picture with a class mask, keypoints or both of its size, as a dict
    (`clean`); else also records with neither label, without "image", with other arrays or
    wrong types under the keys, labels of another size, extra keys, or another mapping type."""
    if clean:
        img = draw(sane_images(max_side=max_side))
    else:
        img = draw(st.one_of(sane_images(max_side=max_side), hostile_arrays(), junk))
    shape = img.shape if isinstance(img, np.ndarray) else (0, 0)
    h, w = (shape + (0, 0))[:2]
    if not clean and draw(st.integers(0, 3)) == 0:  # labels of another size than the image
        h, w = draw(st.integers(0, 12)), draw(st.integers(0, 12))
    which = draw(st.sampled_from(["mask", "keypoints", "both"] + ([] if clean else ["neither"])))
    rec = {}
    if clean or draw(st.integers(0, 5)):
        rec["image"] = img
    if which in ("mask", "both"):
        rec["mask"] = draw(class_masks(h, w, clean=True, dtypes=("uint8",) * 10 + (
            "int32", "uint16", "float64", "int8", "bool")) if clean else st.one_of(
            class_masks(h, w), hostile_arrays(), junk))
    if which in ("keypoints", "both"):
        rec["keypoints"] = draw(keypoint_arrays(h, w, clean=True) if clean else st.one_of(
            keypoint_arrays(h, w), hostile_arrays(), junk))
    if not clean and draw(st.integers(0, 3)) == 0:
        rec[draw(st.sampled_from(["bbox", "bbox_index", "extra", 1, ("k",)]))] = draw(junk)
    keys = list(rec)
    if keys and draw(st.integers(0, 3)) == 0:
        draw(st.randoms(use_true_random=False)).shuffle(keys)
        rec = {k: rec[k] for k in keys}
    kind = "dict" if clean else draw(st.sampled_from(RECORD_TYPES))
    if kind == "OrderedDict":
        return collections.OrderedDict(rec)
    if kind == "DictSub":
        return DictSub(rec)
    if kind == "RecordMap":
        return RecordMap(rec)
    if kind == "defaultdict":
        return collections.defaultdict(lambda: None, rec)
    if kind == "KeysOnly":
        return KeysOnly(rec)
    return rec


def records_or_junk():
    return Param(records(clean=True), st.one_of(records(), junk))


# ---- image files -------------------------------------------------------------------------------


class SourceFiles:
    """Image files on disk, good and corrupt, made once per process in a temporary folder."""

    _dir = None

    @classmethod
    def folder(cls):
        if cls._dir is None:
            cls._dir = tempfile.mkdtemp(prefix="tarv-hostile-")
            cls._make(pathlib.Path(cls._dir))
        return cls._dir

    @staticmethod
    def _make(d):
        rng = np.random.default_rng(5)
        rgba = rng.integers(0, 256, (9, 13, 4), dtype=np.uint8)
        rgba[:3, :, 3] = 0
        good = d / "good"
        good.mkdir()
        cv2.imwrite(str(good / "rgba.png"), rgba)
        cv2.imwrite(str(good / "rgb.png"), rgba[..., :3])
        cv2.imwrite(str(good / "grey.png"), rgba[..., 0])
        cv2.imwrite(str(good / "deep.png"), rgba.astype(np.uint16) * 257)
        cv2.imwrite(str(good / "photo.jpg"), rng.integers(0, 256, (16, 24, 3), dtype=np.uint8))
        cv2.imwrite(str(good / "dot.png"), np.full((1, 1, 3), 200, np.uint8))
        cv2.imwrite(str(good / "strip.png"), rng.integers(0, 256, (2, 40, 3), dtype=np.uint8))
        bad = d / "bad"
        bad.mkdir()
        png = (good / "rgba.png").read_bytes()
        jpg = (good / "photo.jpg").read_bytes()
        (bad / "truncated.png").write_bytes(png[: len(png) // 2])
        (bad / "truncated.jpg").write_bytes(jpg[: len(jpg) // 2])
        (bad / "header.png").write_bytes(png[:8])
        (bad / "text.png").write_text("not a picture\n")
        (bad / "empty.png").write_bytes(b"")
        (bad / "folder.png").mkdir()
        (bad / "zeros.jpg").write_bytes(bytes(64))
        corrupt = bytearray(png)
        for i in range(40, len(corrupt), 7):
            corrupt[i] ^= 0x5A
        (bad / "garbled.png").write_bytes(bytes(corrupt))

    @classmethod
    def path(cls, name):
        return os.path.join(cls.folder(), name)


GOOD_FILES = ["good/rgba.png", "good/rgb.png", "good/grey.png", "good/deep.png",
              "good/photo.jpg", "good/dot.png", "good/strip.png"]
BAD_FILES = ["bad/truncated.png", "bad/truncated.jpg", "bad/header.png", "bad/text.png",
             "bad/empty.png", "bad/folder.png", "bad/zeros.jpg", "bad/garbled.png",
             "missing.png", "bad", ""]
PATTERNS = ["good/*.png", "good/*", "bad/*.png", "nothing/*.png", "*.none", "good/rgb*.png"]


def _source(kind, name):
    if kind == "file":
        return SourceFiles.path(name)
    if kind == "pattern":
        return os.path.join(SourceFiles.folder(), name)
    if kind == "list":
        return [SourceFiles.path(n) for n in name]
    if kind == "pathlib":
        return pathlib.Path(SourceFiles.path(name))
    if kind == "bytes":
        return os.fsencode(SourceFiles.path(name))
    if kind == "strsub":
        return StrSub(SourceFiles.path(name))
    if kind == "tuple":
        return tuple(SourceFiles.path(n) for n in name)
    raise AssertionError(kind)


def image_sources(with_none=True):
    """An image source: None, a picture array, a file, a pattern or a list of files; bad:
    corrupt files, directories, missing paths, patterns without matches, other types."""
    good_arrays = sane_images(max_side=16, channels=(3, 4, 4, None, 1),
                              dtypes=["uint8"] * 6 + ["uint16", "float32"])
    good_named = st.one_of(
        st.tuples(st.just("file"), st.sampled_from(GOOD_FILES)),
        st.tuples(st.just("pattern"), st.sampled_from(PATTERNS[:2] + PATTERNS[-1:])),
        st.tuples(st.just("list"), st.lists(st.sampled_from(GOOD_FILES), min_size=1, max_size=3)),
    ).map(lambda t: _source(*t))
    files = st.sampled_from(GOOD_FILES + BAD_FILES * 2)
    bad_named = st.one_of(
        st.tuples(st.just("file"), st.sampled_from(BAD_FILES)),
        st.tuples(st.just("pattern"), st.sampled_from(PATTERNS)),
        st.tuples(st.just("list"), st.lists(files, max_size=3)),
        st.tuples(st.sampled_from(["pathlib", "bytes", "strsub", "tuple"]),
                  st.sampled_from(GOOD_FILES)),
    ).map(lambda t: _source(*t) if t[0] != "tuple" else _source("tuple", [t[1]]))
    good = [good_arrays, good_named, good_named] + ([st.none()] * 2 if with_none else [])
    return Param(st.one_of(*good), st.one_of(bad_named, bad_named, hostile_arrays(), junk))


# ---- parameter pools ---------------------------------------------------------------------------
# Each parameter has good values (what callers pass, edges included) and bad ones (past the
# edges, wrong types, misbehaving objects); a call mostly draws good ones (see `calls`).

NAN, INF = float("nan"), float("inf")

probs = mixed(pool(1.0, 1, 2.0, True, np.float64(1.0), 0.99, 0.5),
              pool(0.0, -1.0, NAN, INF, np.float32(1), np.int64(1), 10 ** 400,
                   lambda: np.array(1.0), lambda: np.array([1.0, 0.0]), "1", None))
ratios = mixed(
    st.one_of(st.tuples(st.sampled_from([0.1, 0.3, 0.5, 0.01]), st.sampled_from([0.5, 0.9, 1.0])),
              st.lists(st.sampled_from([0.2, 0.6]), min_size=2, max_size=2).map(sorted)),
    st.one_of(
        st.tuples(st.sampled_from([0.0, 1.0, -0.5, NAN, 1.5, 0.9]),
                  st.sampled_from([0.3, 0.0, 2.0, INF, NAN, -1.0])),
        st.lists(st.sampled_from([0.2, 0.6, 1.0, 0.0]), max_size=3),
        pool((0.8, 0.2), (1, 1), (0, 0), ("a", "b"), (None, 0.5), lambda: np.array([.2, .5]),
             (np.float32(0.2), np.float64(0.6)), (True, True), TupleSub((0.2, 0.4)),
             (2 ** 70, 2 ** 70))))
bg_masks = mixed(pool(0, 0, 1, 255, np.uint8(0)),
                 pool(2, 300, -1, 0.5, 0.0, NAN, True, np.int64(2), np.float32(1),
                      lambda: np.array(0), (0,), "0", None))
class_nums = mixed(
    st.one_of(pool(None, 1, 2, 3, 1.0), st.lists(st.integers(1, 4), min_size=1, max_size=3),
              st.lists(st.integers(1, 4), min_size=1, max_size=3).map(tuple)),
    st.one_of(
        pool(None, 0, -1, 5, 255, 2.5, True, False, NAN, 2 ** 70, np.int64(1), np.uint8(2),
             np.float32(1), np.bool_(True), lambda: np.array(2), lambda: np.array([1, 2]), "1",
             Indexish(1), -9),
        st.lists(st.sampled_from([0, 1, 2, 3, 5, -1, -4, 255, 1.0, None, 2 ** 70, "a"]),
                 max_size=4),
        st.lists(st.integers(-3, 4), max_size=4).map(tuple)))
paddings = mixed(
    st.one_of(pool(None, 0, 1, 3, 10), st.tuples(st.integers(0, 4), st.integers(4, 8))),
    st.one_of(pool(-2, -50, 10 ** 20, 2.5, NAN, INF, True, np.int64(2), np.float32(1.5), "3",
                   Indexish(2), (5,), (8, 2)),
              st.tuples(st.integers(-5, 10), st.integers(-5, 10)),
              st.lists(st.sampled_from([0, 2, 5, 1.5, "a", None, 10 ** 20]), max_size=3)))
constant_sizes = mixed(pool(False, True),
                       pool(1, 0, 1.0, np.bool_(True), "yes", None, lambda: np.array([1, 0]),
                            Exploding()))
fill_types = mixed(pool("mean", "random", 0, 128, 255, 3.7),
                   pool(254.9, 300, -1, NAN, INF, True, False, "other", "", "MEAN",
                        np.float64(5), np.int64(5), np.float32(5), StrSub("mean"),
                        StrSub("random"), 2 ** 70, -(2 ** 70), None))
covers = mixed(pool(1, 2, 3, 4),
               pool(1.0, 2.0, True, 0, 5, -1, np.int64(3), NAN, "1", None))
fits = mixed(pool(1, 2, 5, 3, 4),
             pool(1.0, True, 0, 6, np.int64(2), NAN, "2", None))
positions = mixed(pool(8, 1, 2, 3, 4, 5, 6, 7, 9),
                  pool(1.0, True, 0, 10, -1, np.int64(4), "1", None))
threshes = mixed(pool(None, 0, 100, 128, 255),
                 pool(300, -1, 2.5, NAN, INF, True, np.uint8(5),
                      lambda: np.array([10, 20, 30]), "x"))
kp_indexes = mixed(
    st.one_of(pool(None, 0, 1, -1, []), st.lists(st.integers(0, 2), max_size=3)),
    st.one_of(pool(3, True, False, 2 ** 70, (0, 1), np.int64(0), 1.0),
              st.lists(st.sampled_from([0, 1, 2, -1, -9, 7, True, np.int64(0), None, "a", 1.5,
                                        2 ** 70]), max_size=3)))
truths = mixed(pool(True, False),
               pool(1, 0, None, np.bool_(False), lambda: np.array([1, 2]),
                    lambda: np.array([]), "", "x"))
angles = mixed(
    st.one_of(st.integers(-45, 45),
              st.tuples(st.integers(-30, 0), st.integers(0, 30)),
              st.lists(st.integers(-20, 20), min_size=2, max_size=2).map(sorted)),
    st.one_of(st.integers(-90, 90),
              pool(46, 10 ** 30, -(10 ** 30), True, 12.5, NAN, INF, np.int64(10),
                   np.float64(3), Indexish(5), "10", None),
              st.tuples(st.integers(-100, 100), st.integers(-100, 100)),
              st.lists(st.sampled_from([-10, 0, 10, 50, -60, 2.5, NAN, None, "a", 10 ** 30]),
                       max_size=3)))
delete_threshes = mixed(pool(None, 0, 0.1, 0.3),
                        pool(0.5, 1, 2, -1, NAN, INF, True, np.float32(0.1), "0.1",
                             lambda: np.array([0.1, 0.2])))
class_lists = mixed(
    st.one_of(pool(None, [1, 2], [255]), st.lists(st.integers(0, 6), max_size=4)),
    pool([], (1,), [0], [300], [-1], [1.5], ["a"], [None], [NAN], lambda: np.array([1, 2]),
         lambda: np.array([], dtype=np.uint8), "12", 5, {1: 2}))
space_types = mixed(pool(1, 2),
                    pool(1.0, 2.0, True, 0, 3, -1, NAN, np.int64(2), "LIGHT_LINEAR", None))
light_scales = mixed(
    st.one_of(pool(None, 50, 1, 100.0, 255, -20), st.tuples(st.integers(-100, 0),
                                                            st.integers(0, 100)),
              st.lists(st.integers(0, 2), min_size=2, max_size=2)),
    st.one_of(
        pool(0, -1, 0.5, -0.0, 1e308, NAN, INF, True, False, np.float64(0.0), np.float64(2),
             np.int64(5), np.float32(3), "5", 10 ** 400),
        st.tuples(st.sampled_from([-100, 0, 1, 2.5, NAN, "a"]), st.sampled_from([50, 0, -3, INF])),
        st.lists(st.sampled_from([0, 1, 2, 50, -2]), max_size=3)))
# (no large integers here: a length is an allocation; those run in a child process)
_small = junk.filter(lambda v: not (isinstance(v, (int, np.integer, Indexish))
                                    and abs(getattr(v, "value", v)) > 10 ** 6))
lengths = Param(pool(10, 0, 1, 2, 64),
                st.one_of(pool(-1, -5, True, 2.5, NAN, np.int64(7), np.uint8(3), "3", None,
                               Indexish(4), np.uint64(5)), _small))
noise_kinds = mixed(pool("gauss", "s&p", "poisson", "speckle"),
                    pool("other", "", None, StrSub("gauss"), b"gauss", 1, np.str_("gauss"),
                         "GAUSS"))
init_deltas = mixed(pool(32, 60, 49, 50, 100, 255),
                    pool(0, 1, 4, 5, 300, -5, -1, 10 ** 20, 2.5, NAN, INF, True, np.int64(10),
                         np.float32(60), np.uint8(200), None, "x"))
fractions = mixed(pool(0.5, 0.0, 1.0, 0.25),
                  pool(-1.0, 2.0, 1.5, -3.0, NAN, INF, -INF, True, 10 ** 400, np.float32(0.5),
                       np.float16(2), lambda: np.array(0.5), lambda: np.array([0.5, 0.5]),
                       None, "x"))
numbers = mixed(pool(10, 1, 0.01, 0.5, 100.5),
                pool(0, 1.0, -1, 2.0, NAN, INF, -INF, True, 10 ** 400, np.float32(0.01),
                     np.int64(3), lambda: np.array([1.0, 2.0]), None, "x", 1j))
means = mixed(
    st.tuples(st.sampled_from([0, 3, -2, 1.5]), st.sampled_from([0, 4, -1])),
    st.one_of(st.tuples(st.sampled_from([10 ** 6, NAN]), st.sampled_from([INF, 0])),
              pool([1, 2], lambda: np.array([2.0, 3.0]), lambda: np.array([[1.0, 2.0]]),
                   (1, 2, 3), (1,), 5, lambda: np.zeros((2, 2)), "ab")))
sigmas = mixed(pool(1.0, 2.5, 3),
               pool(0.0, -1.0, 1e-320, 1e308, NAN, INF, True, np.float32(2),
                    lambda: np.array([1.0, 2.0]), lambda: np.array(2.0)))


@st.composite
def point_lists(draw):
    """A `gaussian` point list: (N, 2) floats mostly, any array or no array sometimes."""
    n = draw(st.integers(0, 30))
    cols = draw(st.sampled_from([2] * 8 + [1, 3, 0]))
    dtype = draw(st.sampled_from(["float64"] * 8 + ["float32", "int64", "int32", "uint8",
                                                    "float16", "object", "bool"]))
    base = _fill(dtype, (n, cols), draw(st.integers(0, 999)), lo=-10, hi=30)
    return lay_out(base, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))


# Sides no axis of NumPy's can hold (too big for it, or far beyond any memory): as a side of an
# empty map they must fail at once, as NumPy does, without a pass over the other side.
HUGE_SIDES = [2 ** 62, 2 ** 63 - 1, 2 ** 60] + ([2 ** 59, 2 ** 45] if HUGE_ALLOCATIONS_FAIL_SOFTLY
                                                  else [])
_huge_empty = st.sampled_from(HUGE_SIDES).flatmap(
    lambda n: st.sampled_from([(n, 0), (0, n)]))
img_sizes = mixed(
    st.one_of(st.tuples(st.integers(0, 24), st.integers(0, 24)),
              st.tuples(st.integers(0, 24), st.integers(0, 24)), _huge_empty),
    pool((5, 5, 1), (4, 4, 2), (3,), (), (2.5, 3), (-1, 3), ("a", 3), (np.int64(3), 4),
         (True, 2), (3, np.float64(2.0)), TupleSub((3, 3)), [4, 4], None,
         collections.namedtuple("Size", "h w")(3, 3), (0, 0), (1, 1)))


@st.composite
def regions(draw, bad=False):
    """A heat-map region: eight corner coordinates (or not), as a list, tuple or array."""
    box = "bad" if bad else draw(st.sampled_from(["square", "random", "degenerate"]))
    if box == "bad":
        return draw(pool([1, 2, 3, 4, 5, 6, 7], list(range(9)), [NAN] * 8, [INF] * 8,
                         ["a"] * 8, [1e300] * 8, [1j] * 8, None, lambda: np.zeros((0,)),
                         [[1, 2], [3, 4]], "12345678", lambda: np.array([[0, 0], [4, 0],
                                                                         [4, 4], [0, 4]])))
    x0, y0 = draw(st.integers(-5, 20)), draw(st.integers(-5, 20))
    if box == "degenerate":
        x1, y1 = x0 + draw(st.integers(0, 1)), y0
    elif box == "square":
        x1, y1 = x0 + draw(st.integers(1, 10)), y0 + draw(st.integers(1, 10))
    else:
        x1, y1 = draw(st.integers(-20, 40)), draw(st.integers(-20, 40))
    pts = [x0, y0, x1, y0, x1, y1, x0, y1]
    form = draw(st.sampled_from(["list", "tuple", "array", "pairs", "float"]))
    if form == "tuple":
        return tuple(pts)
    if form == "array":
        with np.errstate(all="ignore"):
            return np.array(pts).astype(draw(st.sampled_from(["int64", "int32", "float64",
                                                              "uint8"])))
    if form == "pairs":
        return [pts[i:i + 2] for i in range(0, 8, 2)]
    if form == "float":
        return [p + 0.7 for p in pts]
    return pts


@st.composite
def region_masks(draw, h=None, w=None, flat=False):
    """A 0/1 region mask for tight_crop and void_paint, of the image's size mostly."""
    if h is None:
        h, w = draw(st.integers(0, 20)), draw(st.integers(0, 20))
    dtype = np.dtype(draw(st.sampled_from(["uint8", "float64", "uint8", "float64", "int32",
                                           "bool", "int64", "float32", "object", "int8"])))
    m = np.zeros((h, w), dtype=np.float64)
    if h and w and draw(st.integers(0, 5)):
        y0, x0 = draw(st.integers(0, h - 1)), draw(st.integers(0, w - 1))
        y1, x1 = draw(st.integers(y0 + 1, h)), draw(st.integers(x0 + 1, w))
        m[y0:y1, x0:x1] = draw(st.sampled_from([1, 1, 1, 2, 0.5, -1]))
    form = "2d" if flat else draw(st.sampled_from(["2d"] * 8 + ["3d", "full"]))
    if form == "3d":
        m = m[..., None]
    elif form == "full":
        m = np.repeat(m[..., None], 3, axis=2)
    with np.errstate(all="ignore"):
        m = m.astype(dtype)
    return lay_out(m, draw(st.sampled_from(LAYOUTS + ["c"] * 12)))


@st.composite
def image_and_region(draw, bad=False, flat=False):
    """(image, region mask) of matching size; `bad`: sizes, arrays or types that do not fit."""
    img = draw(sane_images(max_side=20, channels=(3, 3, 3, None, 1, 4)))
    shape = img.shape
    if not bad:
        return img, draw(region_masks(shape[0], shape[1], flat=flat))
    mask = draw(st.one_of(region_masks(), hostile_arrays(), junk))
    if draw(st.booleans()):
        img = draw(st.one_of(hostile_arrays(), junk))
    return img, mask


def pair_of(image_name, mask_name, flat=False):
    """Both parameters drawn together, mostly of matching sizes (see image_and_region)."""
    return Param(image_and_region(flat=flat), image_and_region(bad=True)).map(
        lambda p: {image_name: p[0], mask_name: p[1]})


@st.composite
def scrub_masks(draw, bad=False):
    """Class masks for label_scrub, up to 200 pixels a side (sides of 80 and more close)."""
    h = draw(st.sampled_from([0, 1, 5, 20, 79, 80, 81, 160, 161, 200]))
    w = draw(st.sampled_from([0, 1, 7, 20, 79, 80, 81, 160, 199]))
    if bad:
        return draw(st.one_of(class_masks(h, w, max_classes=5), hostile_arrays(), junk))
    return draw(class_masks(h, w, max_classes=5, clean=True, dtypes=("uint8",) * 6 + (
        "int32", "bool", "float64")))


@st.composite
def polygons(draw, bad=False):
    h, w = draw(st.integers(0, 20)), draw(st.integers(0, 20))
    if bad:
        return draw(st.one_of(keypoint_arrays(h, w), hostile_arrays(), junk))
    return draw(keypoint_arrays(h, w, clean=draw(st.booleans())))


# ---- light-gradient objects --------------------------------------------------------------------


@dataclasses.dataclass
class Light:
    """Builds a light-gradient object when the call is made (the class lives in its module);
    `attrs` are reassigned on the object afterwards, `plain` calls do through the class with
    `self_value` instead of an instance."""

    cls: str
    ctor: tuple
    attrs: dict
    plain: bool = False
    self_value: object = None

    def build(self, module):
        obj = getattr(module, self.cls)(*self.ctor)
        for k, v in self.attrs.items():
            setattr(obj, k, v)
        return obj


def light_objects(cls):
    """Light-gradient objects (bad: built from bad values, attributes reassigned, or `do`
    called through the class with something that is no instance)."""
    def ctors(p):
        return st.one_of(st.tuples(), st.tuples(p(probs)), st.tuples(p(probs), p(space_types)),
                         st.tuples(p(probs), p(space_types), p(light_scales)))
    good = st.builds(Light, st.just(cls), ctors(lambda q: q.good), st.just({}))
    attrs = st.dictionaries(st.sampled_from(["prob", "space_type", "light_scale"]),
                            st.one_of(probs.bad, space_types.bad, light_scales.bad), max_size=2)
    bad = st.one_of(st.builds(Light, st.just(cls), ctors(lambda q: q.bad), st.just({})),
                    st.builds(Light, st.just(cls), ctors(lambda q: q.good), attrs),
                    st.builds(Light, st.just(cls), st.just(()), st.just({}), st.just(True), junk))
    return Param(good, bad)


# ---- the table ---------------------------------------------------------------------------------

BASE_ERRORS = (TypeError, ValueError, KeyError, IndexError, AttributeError, ZeroDivisionError,
               OverflowError, MemoryError, cv2.error, Hostile)
FILE_ERRORS = BASE_ERRORS + (OSError,)


class Missing:
    """An omitted parameter: its default applies."""

    def __repr__(self):
        return "<default>"


MISSING = Missing()


@dataclasses.dataclass
class Call:
    """One call: positional and keyword arguments, and the value bound to each parameter."""

    args: tuple
    kwargs: dict
    bound: dict
    abuse: str = ""

    def get(self, name, default=None):
        v = self.bound.get(name, MISSING)
        return default if v is MISSING else v


@dataclasses.dataclass(repr=False)
class Entry:
    """One public callable and how to attack it."""

    module: str
    name: str                     # qualified name inside the module ("HorizontalLight.do")
    params: tuple                 # ((name, strategy), ...) in positional order
    required: int                 # how many leading parameters are required
    writes: object = None         # call -> objects the call may write in place when it succeeds
    writes_on_failure: object = None  # call -> objects a failing call may leave changed
    writes_record: bool = False   # it stores its results into the record it was given
    returns_record: bool = False  # it returns the very record it was given
    ordinary: tuple = BASE_ERRORS
    joint: object = None          # strategy of a dict of some parameters drawn together

    @property
    def id(self):
        return "%s.%s" % (self.module.rsplit(".", 1)[-1], self.name)

    def __repr__(self):
        return "Entry(%s)" % self.id

    def load(self):
        """The module, or None when it does not import (yet)."""
        try:
            return importlib.import_module(self.module)
        except ImportError:
            return None

    def target(self, module):
        obj = module
        for part in self.name.split("."):
            obj = getattr(obj, part)
        return obj

    def calls(self):
        return calls(self)


@st.composite
def calls(draw, entry):
    """A call of `entry`: mostly with good values only, else with one or several bad values;
    its parameters by position, by keyword or left to their defaults; and now and then a bad
    call (too many arguments, a missing one, an unknown or repeated keyword)."""
    names = [p[0] for p in entry.params]
    params = [as_param(p[1]) for p in entry.params]
    joint = as_param(entry.joint) if entry.joint is not None else None
    mode = draw(st.sampled_from(["good", "good", "one", "one", "many"]))
    bad = set()
    if mode == "one" and names:
        bad.add(draw(st.sampled_from(names + (["joint"] if joint else []))))
    elif mode == "many":
        bad = {n for n in names + ["joint"] if draw(st.integers(0, 2)) == 0}
    together = {}
    if joint is not None:
        together = draw(joint.bad if "joint" in bad else joint.good)
    values = [together[n] if n in together else draw(p.bad if n in bad else p.good)
              for n, p in zip(names, params)]
    n = len(names)
    npos = draw(st.integers(0, n))
    args, kwargs, bound = list(values[:npos]), {}, dict(zip(names[:npos], values[:npos]))
    for i in range(npos, n):
        mode = draw(st.sampled_from(["kw", "omit"])) if i >= entry.required else "kw"
        if mode == "kw":
            kwargs[names[i]] = values[i]
            bound[names[i]] = values[i]
    abuse = ""
    if draw(st.integers(0, 24)) == 0:
        abuse = draw(st.sampled_from(["extra", "unknown", "repeat", "drop"]))
        if abuse == "extra":
            args = list(values) + [draw(junk)]
            kwargs = {}
        elif abuse == "unknown":
            kwargs[draw(st.sampled_from(["image_", "Data", "self", "prob ", "\u00e9", "x" * 300]))] = 1
        elif abuse == "repeat" and npos:
            kwargs[names[draw(st.integers(0, npos - 1))]] = draw(junk)
        elif abuse == "drop" and entry.required:
            name = names[draw(st.integers(0, entry.required - 1))]
            if name in kwargs:
                del kwargs[name]
            else:
                i = names.index(name)
                args, kwargs = args[:i], dict(kwargs, **dict(zip(names[i + 1:npos],
                                                                 values[i + 1:npos])))
        else:
            abuse = ""
    return Call(tuple(args), kwargs, bound, abuse)


def _record_arrays(call, keys, name="data"):
    rec = call.get(name)
    out = []
    for k in keys:
        try:
            out.append(rec[k])
        except Exception:  # noqa: BLE001 - whatever the record refuses
            pass
    return out


def _erase_writes(call):
    return _record_arrays(call, ("image", "mask"))


def _stamp_writes(call):
    fit = call.get("fit_method", 1)
    if type(fit) is int and fit in (2, 3, 4):
        return []
    return [call.get("image")]


def _entries():
    data = ("data", records_or_junk())
    graft = [data, ("prob", probs), ("cover_position", covers), ("fit_method", fits),
             ("image_source", image_sources()), ("bg_mask", bg_masks), ("size_ratio", ratios)]
    crop = [data, ("bg_mask", bg_masks), ("prob", probs), ("class_num", class_nums),
            ("padding", paddings), ("constant_size", constant_sizes)]
    erase = [data, ("class_num", class_nums), ("bg_mask", bg_masks), ("prob", probs),
             ("fill_type", fill_types)]
    img = ("image", images())
    image2 = Param(sane_images(max_side=16, channels=(3, 4, None, 1)),
                   st.one_of(image_sources(with_none=False).bad, junk))
    E = Entry
    table = [
        E("tarv.core.stub_op", "stub_op", (("imgs", records_or_junk()),), 1, returns_record=True),
        E("tarv.utils.outline_raster", "outline_raster",
          (data, ("kp_index", kp_indexes), ("one_class_only", truths)), 1),
        E("tarv.utils.span_fit", "span_fit",
          (img, ("image2", image2), ("size_ratio", ratios)), 3,
          joint=fitted_pair(second="image2", second_param=image2)),
        E("tarv.core.backdrop_graft", "backdrop_graft", tuple(graft), 1, writes_record=True,
          returns_record=True, ordinary=FILE_ERRORS,
          joint=fitted_pair(second="image_source", record=True, second_param=image_sources())),
        E("tarv.core.overlay_graft", "overlay_graft", tuple(graft), 1, writes_record=True,
          returns_record=True, ordinary=FILE_ERRORS,
          joint=fitted_pair(second="image_source", record=True, second_param=image_sources())),
        E("tarv.core.emblem_stamp", "emblem_stamp",
          (img, ("watermark", image_sources(with_none=False)), ("watermark_position", positions),
           ("fit_method", fits), ("prob", probs), ("size_ratio", ratios), ("thresh", threshes)), 2,
          writes=_stamp_writes, ordinary=FILE_ERRORS, joint=fitted_pair()),
        E("tarv.core.single_region_crop", "single_region_crop", tuple(crop), 1,
          writes_record=True, returns_record=True),
        E("tarv.core.multi_region_crop", "multi_region_crop", tuple(crop), 1,
          writes_record=True, returns_record=True),
        E("tarv.utils.tight_crop", "tight_crop",
          (("image", junk), ("mask", junk), ("padding", paddings)), 3,
          joint=pair_of("image", "mask", flat=True)),
        E("tarv.core.single_region_erase", "single_region_erase", tuple(erase), 1,
          writes=_erase_writes, writes_record=True, returns_record=True),
        E("tarv.core.multi_region_erase", "multi_region_erase", tuple(erase), 1,
          writes=_erase_writes, writes_record=True, returns_record=True),
        E("tarv.utils.void_paint", "void_paint",
          (("image", junk), ("mask", junk), ("fill_type", fill_types)), 3,
          writes=lambda c: [c.get("image")], joint=pair_of("image", "mask")),
        E("tarv.core.slight_tilt", "slight_tilt",
          (data, ("angle", angles), ("prob", probs), ("bg_mask", bg_masks),
           ("use_bbox", truths)), 2, writes_record=True, returns_record=True),
        E("tarv.utils.vertex_box", "vertex_box", (("polygon", Param(polygons(), polygons(bad=True))),), 1),
        E("tarv.utils.blob_bounds", "blob_bounds", (data, ("bg_mask", bg_masks)), 2),
        E("tarv.core.label_scrub", "label_scrub",
          (("mask", Param(scrub_masks(), scrub_masks(bad=True))), ("class_list", class_lists), ("bg_mask", bg_masks),
           ("delete_thresh", delete_threshes)), 1),
        E("tarv.utils.shade_ramp", "light_space_process",
          (("space_type", space_types), ("light_scale", light_scales), ("length", lengths)), 3),
    ]
    for mod, fn, cls in (("lateral_shade", "lateral_shade", "HorizontalLight"),
                         ("plumb_shade", "plumb_shade", "VerticalLight")):
        table += [
            E("tarv.core." + mod, fn, (img, ("prob", probs), ("light_scale", light_scales),
                                       ("space_type", space_types)), 1),
            E("tarv.core." + mod, cls, (("prob", probs), ("space_type", space_types),
                                        ("light_scale", light_scales)), 0),
            E("tarv.core." + mod, cls + ".do", (("self", light_objects(cls)), img), 2),
        ]
    table += [
        E("tarv.core.dusk_flare", "generate_noisy", (img, ("noise_typ", noise_kinds)), 2),
        E("tarv.core.dusk_flare", "create_gaussian_mask", (), 0),
        E("tarv.core.dusk_grain", "dusk_grain_transform", (img, ("init_delta", init_deltas)), 2),
        E("tarv.core.dusk_grain", "_dwn_brightness", (img, ("init_delta", init_deltas)), 1),
        E("tarv.core.dusk_grain", "_generate_dusk_grain", (img,), 1),
        E("tarv.core.tint_jitter", "hsv_transform",
          (("image", images(channels=(3, 3, 3, 4, None), dtypes=["uint8"] * 6 + [
              "float32", "uint16", "float64"])), ("fraction", fractions)), 1),
        E("tarv.utils.bell_heatmap", "cal_sigma", (("dmax", numbers), ("edge_value", numbers)), 2),
        E("tarv.utils.bell_heatmap", "gaussian",
          (("array_like_hm", mixed(point_lists(), hostile_arrays())),
           ("mean", means), ("sigma", sigmas)), 3,
          writes=lambda c: [c.get("array_like_hm")],
          writes_on_failure=lambda c: [c.get("array_like_hm")]),
        E("tarv.utils.bell_heatmap", "generate_gaussian_map",
          (("img_size", img_sizes), ("region", mixed(regions(), regions(bad=True)))), 2),
    ]
    return table


TABLE = _entries()


def by_id(entry_id):
    return next(e for e in TABLE if e.id == entry_id)


def run_seeded(fn, seed, args, kwargs):
    """Calls fn with both shared generators seeded (for worker processes): (result, error text)."""
    random.seed(seed)
    np.random.seed(seed % 2 ** 32)
    try:
        return fn(*args, **kwargs), None
    except Exception as e:  # noqa: BLE001 - compared with the serial run
        return None, "%s: %s" % (type(e).__name__, e)


__all__ = ["TABLE", "Entry", "Call", "Hostile", "Exploding", "Light", "MISSING", "by_id",
           "lay_out", "hostile_arrays", "sane_images", "records", "SourceFiles", "run_seeded"]
