"""What tarv.core.backdrop_graft and tarv.core.overlay_graft share: draws, fits,
small and thin patches, the caller's arrays, messages and defaults.

Every test runs for both grafts, from the table GRAFTS. Images and the `random`
generator's state are compared exactly with the plain NumPy + cv2 rendering in
renderings.py. What only one graft does is tested in its own file.
"""
import dataclasses
import itertools
import random

import cv2
import numpy as np
import pytest

import renderings as R
import tarv.core.backdrop_graft as backdrop_module
import tarv.core.overlay_graft as overlay_module
from conftest import ELEMENT_TYPES, assert_matches, outcome, package_entries
from tarv.core import TarV as T
from tarv.core.backdrop_graft import backdrop_graft
from tarv.core.overlay_graft import overlay_graft

FITS = [T.FIT_PASTE, T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO, T.FIT_RANDOM]
SEAMLESS = [T.FIT_NORMAL, T.FIT_MIX, T.FIT_MONO]


@dataclasses.dataclass(frozen=True)
class Graft:
    id: str
    fn: object                 # the native operation
    rendering: object          # its NumPy rendering
    module: object
    name: str                  # its qualified name in tracebacks
    covers: tuple              # its cover positions: the intersecting one first, random last
    default_cover: int         # its default cover position
    default_cover_name: str    # the module constant of that value
    default_ratio: tuple       # its default size_ratio
    ratio: tuple = None        # the size_ratio the tests pass (None: the default)
    ratios: tuple = (None,)    # the size_ratios the rendering is compared at
    keeps_labels: bool = False  # label pixels keep their values
    alpha_is_clone_mask: bool = False  # a source's alpha is its clone mask
    equal_params: tuple = ()   # (cover, fit) values that select as their int() does
    small_shapes: tuple = ()   # small images every cover and fit must handle
    bad_ratios: tuple = ()     # (size_ratio, exception type, message or None)

    @property
    def inter(self):
        return self.covers[0]

    @property
    def random_cover(self):
        return self.covers[-1]

    def sized(self, ratio=None, **kwargs):
        """kwargs, with size_ratio `ratio` (the graft's test ratio) unless it is None."""
        ratio = self.ratio if ratio is None else ratio
        return kwargs if ratio is None else dict(kwargs, size_ratio=ratio)

    def same(self, seed, data, **kwargs):
        return assert_matches(self.fn, self.rendering, seed, data, **kwargs)


GRAFTS = [
    Graft(
        id="backdrop", fn=backdrop_graft, rendering=R.backdrop_graft_numpy,
        module=backdrop_module, name="tarv.core.backdrop_graft.backdrop_graft",
        covers=(T.COPY_INTER, T.COPY_MASK_EDGE, T.COPY_IMAGE_EDGE, T.COPY_RANDOM),
        default_cover=1, default_cover_name="COPY_INTER", default_ratio=(0.15625, 0.84375),
        keeps_labels=True,
        equal_params=(
            (True, T.FIT_NORMAL), (1.0, T.FIT_PASTE), (np.int64(2), T.FIT_MIX), (3.0, T.FIT_MONO),
            (T.COPY_RANDOM, 2.0), (T.COPY_INTER, True), (T.COPY_MASK_EDGE, np.float32(3)),
            (T.COPY_IMAGE_EDGE, np.int64(4)), (T.COPY_RANDOM, 5.0),
        ),
        small_shapes=((5, 5), (6, 9), (7, 40), (40, 7), (9, 12), (12, 12)),
        bad_ratios=(
            (np.array([0.2, 0.5]), Exception, R.WRONG_SIZE_RATIO),
            (0.5, Exception, R.WRONG_SIZE_RATIO),
        ),
    ),
    Graft(
        id="overlay", fn=overlay_graft, rendering=R.overlay_graft_numpy,
        module=overlay_module, name="tarv.core.overlay_graft.overlay_graft",
        covers=(T.OCCLUSION_INTER, T.OCCLUSION_EDGDE, T.OCCLUSION_RANDOM),
        default_cover=2, default_cover_name="OCCLUSION_EDGDE",
        default_ratio=(0.03125, 0.15625),
        # Patches of a fifth to a third of each side: large enough to clone.
        ratio=(0.2, 0.35), ratios=((0.2, 0.35), (0.03125, 0.15625)),
        alpha_is_clone_mask=True,
        equal_params=(
            (True, T.FIT_NORMAL), (1.0, T.FIT_PASTE), (2.0, T.FIT_MIX), (np.int64(3), T.FIT_MONO),
            (T.OCCLUSION_RANDOM, 2.0), (T.OCCLUSION_INTER, True),
            (T.OCCLUSION_EDGDE, np.float32(3)), (T.OCCLUSION_EDGDE, np.int64(4)),
            (T.OCCLUSION_RANDOM, 5.0),
        ),
        # Below 32 rows (columns) the default ratios give patches of 0 to 4 rows (columns).
        small_shapes=((5, 5), (7, 40), (40, 7), (20, 20), (31, 33), (40, 56)),
        bad_ratios=(
            (0.5, TypeError, None),
            ((0.2,), IndexError, None),
        ),
    ),
]


def graft_id(value):
    return value.id if isinstance(value, Graft) else None


def per_graft(cases):
    """(graft, *case) for every graft and every case `cases(graft)` lists."""
    return [(op, *case) for op in GRAFTS for case in cases(op)]


each_graft = pytest.mark.parametrize("op", GRAFTS, ids=graft_id)


@pytest.fixture(autouse=True)
def seeded():
    random.seed(0)
    np.random.seed(0)


def labels_of(data, bg_mask=0):
    if "mask" in data:
        return data["mask"] != bg_mask
    return R.outline_raster(data, one_class_only=True) == 1


# ---- draws and pixels, against the rendering -----------------------------------------------


@pytest.mark.parametrize("source", ["none", "array", "png", "pattern", "list"])
@pytest.mark.parametrize("fit", FITS)
@pytest.mark.parametrize("op, cover", per_graft(lambda op: [(c,) for c in op.covers]),
                         ids=graft_id)
def test_matches_rendering(files, op, cover, fit, source):
    data = R.sample_record()
    for seed, ratio in itertools.product(range(3), op.ratios):
        op.same(seed, data, **op.sized(ratio, prob=1.0, cover_position=cover, fit_method=fit,
                                       image_source=files[source]))


@pytest.mark.parametrize("source", ["rgba16", "rgb16"])
@pytest.mark.parametrize("fit", FITS)
@each_graft
def test_sixteen_bit_source(files, op, fit, source):
    # Where a source's alpha is the clone mask, a 16-bit alpha is a 16-bit clone mask,
    # which cv2.seamlessClone refuses; a random fit may or may not draw a seamless one.
    alpha_clone = op.alpha_is_clone_mask and source == "rgba16"
    refused = alpha_clone and fit in SEAMLESS
    undecided = alpha_clone and fit == T.FIT_RANDOM
    for seed in range(3):
        got = op.same(seed, R.sample_record(), **op.sized(
            prob=1.0, cover_position=op.random_cover, fit_method=fit, image_source=files[source]))
        if refused:
            assert isinstance(got[2], cv2.error)
        elif not undecided:
            assert got[2] is None and got[1]["image"].dtype == np.uint8




@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("ratio", [(0.34, 0.34), (0.2, 0.2)], ids=["own-size", "resized"])
@pytest.mark.parametrize("dtype", ELEMENT_TYPES, ids=lambda d: np.dtype(d).str)
@each_graft
def test_every_source_element_type(op, dtype, ratio, channels):
    # A 20 x 30 source on a 60 x 90 image: (0.34, 0.34) keeps its size, so cv2
    # copies types it cannot resize; (0.2, 0.2) resizes it to 18 x 12.
    source = (np.arange(20 * 30 * channels).reshape(20, 30, channels) * 7 % 200).astype(dtype)
    image = np.random.RandomState(3).randint(0, 256, (60, 90, 3)).astype(np.uint8)
    mask = np.zeros((60, 90), np.uint8)
    mask[20:40, 30:60] = 1
    got = op.same(2, {"image": image, "mask": mask}, prob=1.0, cover_position=op.random_cover,
                  fit_method=T.FIT_PASTE, image_source=source, size_ratio=ratio)
    assert not isinstance(got[2], SystemError)


@pytest.mark.parametrize("labels, bg_mask", [
    (("keypoints",), 0),           # polygons through outline_raster
    (("mask", "keypoints"), 0),    # the mask wins
    (("mask",), 255),              # classes 1 and 2 on a background of 255
])
@pytest.mark.parametrize("fit", FITS)
@each_graft
def test_label_kinds(op, fit, labels, bg_mask):
    # Under the labels (backdrop_graft), the label pixels keep their values.
    data = R.sample_record(labels=labels, bg_mask=bg_mask)
    on_labels = labels_of(data, bg_mask)
    changed = False
    for seed, cover in itertools.product(range(3), op.covers):
        got = op.same(seed, data, **op.sized(prob=1.0, cover_position=cover, fit_method=fit,
                                             bg_mask=bg_mask))
        if op.keeps_labels:
            out = got[1]["image"]
            np.testing.assert_array_equal(out[on_labels], data["image"][on_labels])
            changed |= (out != data["image"]).any()
    if op.keeps_labels:
        assert changed


@pytest.mark.parametrize("op, cover, fit", per_graft(lambda op: op.equal_params), ids=graft_id)
def test_parameters_select_by_equality(op, cover, fit):
    data = R.sample_record()
    for seed in range(3):
        got = op.same(seed, data, **op.sized(prob=1.0, cover_position=cover, fit_method=fit))
        plain = outcome(op.fn, seed, data, **op.sized(prob=1.0, cover_position=int(cover),
                                                      fit_method=int(fit)))
        np.testing.assert_array_equal(got[1]["image"], plain[1]["image"])
        assert got[3] == plain[3]


@pytest.mark.parametrize("op, cover", per_graft(lambda op: [(c,) for c in op.covers]),
                         ids=graft_id)
def test_random_fit_makes_one_more_randint(op, cover):
    data = R.sample_record()
    resolved = set()
    for seed in range(30):
        drawn = outcome(op.fn, seed, data, **op.sized(prob=1.0, cover_position=cover,
                                                      fit_method=T.FIT_RANDOM))
        fixed = outcome(op.fn, seed, data, **op.sized(prob=1.0, cover_position=cover,
                                                      fit_method=T.FIT_PASTE))
        after = random.Random()
        after.setstate(fixed[3])
        fit = after.randint(1, 4)
        assert after.getstate() == drawn[3]
        same = outcome(op.fn, seed, data, **op.sized(prob=1.0, cover_position=cover,
                                                     fit_method=fit))
        np.testing.assert_array_equal(drawn[1]["image"], same[1]["image"])
        resolved.add(fit)
    assert resolved == {1, 2, 3, 4}


# ---- small and thin patches -------------------------------------------------------------------


@pytest.mark.parametrize("fit", FITS)
@each_graft
def test_empty_patch_leaves_the_image(op, fit):
    data = R.sample_record(24, 24)
    got = op.same(0, data, prob=1.0, fit_method=fit, size_ratio=(0.0, 0.0))
    assert got[1]["image"] is not data["image"]
    np.testing.assert_array_equal(got[1]["image"], data["image"])


@pytest.mark.parametrize("fit", SEAMLESS)
@each_graft
def test_thin_box_falls_back_to_a_copy(op, fit):
    # A box of one row: OpenCV cannot clone it. Over the labels (overlay_graft, here on an
    # image without labels) the whole patch is copied into the box; under them
    # (backdrop_graft) the patch is copied where the clone mask is set (here the whole
    # strip, label pixels aside) and labels are written back.
    data = {"image": R.sample_image(4, 60), "mask": np.zeros((4, 60), np.uint8)}
    if op.keeps_labels:
        data["mask"][:, 30:33] = 1
    for seed in range(4):
        out = op.same(seed, data, prob=1.0, cover_position=op.random_cover, fit_method=fit,
                      size_ratio=(0.25, 0.25))[1]["image"]
        changed = (out != data["image"]).any(axis=2)
        assert changed.any() and len(set(np.nonzero(changed)[0])) == 1
        assert not changed[data["mask"] == 1].any()


@pytest.mark.parametrize("op, shape", per_graft(lambda op: [(s,) for s in op.small_shapes]),
                         ids=graft_id)
def test_small_images(op, shape):
    data = R.sample_record(*shape)
    for seed, cover, fit in itertools.product(range(3), op.covers, FITS):
        got = op.same(seed, data, prob=1.0, cover_position=cover, fit_method=fit)
        assert got[2] is None, got[2]


# Labels one, two and three rows tall or columns wide: the box of the labels'
# extent needs two rows (columns) of labels, and falls back to the whole side
# below that.
@pytest.mark.parametrize("rows, cols", [
    (slice(17, 18), slice(10, 40)), (slice(17, 19), slice(10, 40)), (slice(17, 20), slice(10, 40)),
    (slice(8, 30), slice(25, 26)), (slice(8, 30), slice(25, 27)), (slice(8, 30), slice(25, 28)),
], ids=["1-row", "2-row", "3-row", "1-column", "2-column", "3-column"])
@pytest.mark.parametrize("op, cover", per_graft(lambda op: [(op.covers[0],), (op.covers[1],)]), ids=graft_id)
def test_thin_labels(op, cover, rows, cols):
    data = {"image": R.sample_image(40, 56), "mask": np.zeros((40, 56), np.uint8)}
    data["mask"][rows, cols] = 1
    for seed in range(20):
        op.same(seed, data, **op.sized(prob=1.0, cover_position=cover, fit_method=T.FIT_PASTE))


# ---- the record and the caller's arrays ---------------------------------------------------------


@each_graft
def test_inputs_unchanged(files, op):
    data = R.sample_record(labels=("mask", "keypoints"))
    source = files["array"]
    before = {k: v.copy() for k, v in data.items()}, source.copy()
    tail = () if op.ratio is None else (0, op.ratio)
    for fit in FITS:
        record = dict(data)
        assert op.fn(record, 1.0, op.inter, fit, source, *tail) is record
        assert record["image"] is not data["image"]
        assert record["mask"] is data["mask"] and record["keypoints"] is data["keypoints"]
    for key, value in before[0].items():
        np.testing.assert_array_equal(data[key], value)
    np.testing.assert_array_equal(source, before[1])


@each_graft
def test_skipped_call(op):
    data = R.sample_record()
    random.seed(3)
    assert random.random() > 0
    expected = random.getstate()
    record = dict(data)
    random.seed(3)
    assert op.fn(record, prob=0) is record
    assert random.getstate() == expected
    assert record["image"] is data["image"] and record.keys() == data.keys()


# ---- messages -------------------------------------------------------------------------------

RECORD = R.sample_record()


def errors(op):
    """record, keywords, exception type, message (None: not compared)."""
    return [
        ({"image": RECORD["image"]}, {"prob": 0}, Exception, R.NO_LABEL),
        ({"mask": RECORD["mask"]}, {"prob": 0}, KeyError, "'image'"),
        ({"image": RECORD["image"], "mask": None}, {}, AttributeError, None),
        *[(RECORD, {"size_ratio": ratio}, kind, message) for ratio, kind, message in op.bad_ratios],
        (RECORD, {"cover_position": 0}, Exception, R.WRONG_COVER_POSITION),
        (RECORD, {"cover_position": len(op.covers) + 1}, Exception, R.WRONG_COVER_POSITION),
        (RECORD, {"cover_position": "1"}, Exception, R.WRONG_COVER_POSITION),
        (RECORD, {"cover_position": None}, Exception, R.WRONG_COVER_POSITION),
        (RECORD, {"fit_method": 0}, Exception, R.WRONG_FIT_METHOD),
        (RECORD, {"fit_method": 6}, Exception, R.WRONG_FIT_METHOD),
        (RECORD, {"fit_method": "2", "image_source": "array"}, Exception, R.WRONG_FIT_METHOD),
        (RECORD, {"image_source": ("png",)}, Exception, R.WRONG_SOURCE_TYPE),
        (RECORD, {"image_source": b"a.png"}, Exception, R.WRONG_SOURCE_TYPE),
        (RECORD, {"image_source": 3}, Exception, R.WRONG_SOURCE_TYPE),
        (RECORD, {"image_source": "missing*"}, Exception, R.NO_IMAGE_FOUND),
        (RECORD, {"image_source": []}, IndexError, None),
    ]


ERRORS = [pytest.param(op, *e, id="%s-%s-%d" % (op.id, e[2].__name__, i))
          for op in GRAFTS for i, e in enumerate(errors(op))]


@pytest.mark.parametrize("op, record, kwargs, kind, message", ERRORS)
def test_errors(files, op, record, kwargs, kind, message):
    kwargs = dict(op.sized(prob=1.0), **kwargs)
    source = kwargs.get("image_source")
    if isinstance(source, tuple):
        kwargs["image_source"] = tuple(files[s] for s in source)
    elif source == "array":
        kwargs["image_source"] = files["array"]
    elif source == "missing*":
        kwargs["image_source"] = files["pattern"].replace("*.png", "missing*")
    got = op.same(5, record, **kwargs)
    assert type(got[2]) is kind
    if message is not None:
        assert str(got[2]) == message
    assert got[1].get("image") is record.get("image")
    assert package_entries(got[2])[-1][0] == op.name


# ---- module ---------------------------------------------------------------------------------


@each_graft
def test_defaults_and_doctest_table(monkeypatch, op):
    # The defaults are values, not the module's constants looked up at the call.
    monkeypatch.setattr(op.module, op.default_cover_name, 3)
    monkeypatch.setattr(T, "FIT_NORMAL", 4)
    name = op.name.rsplit(".", 1)[-1]
    assert op.fn.__defaults__ == (0.5, op.default_cover, 2, None, 0, op.default_ratio)
    assert op.fn.__kwdefaults__ is None
    assert list(op.module.__test__) == ["%s (line 20)" % name]
    assert op.module.__test__["%s (line 20)" % name] == op.fn.__doc__
    assert ">>>" in op.fn.__doc__
