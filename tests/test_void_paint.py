"""Region painting: mean, random and value fills, against a NumPy rendering."""

import warnings

import numpy as np
import pytest

import render_erase
from tarv.utils.void_paint import void_paint

H, W = 6, 7


def colour(dtype=np.uint8, seed=0, shape=(H, W, 3)):
    values = np.random.RandomState(seed).randint(0, 200, shape)
    return values.astype(dtype)


def region(dtype=np.uint8, shape=(H, W)):
    mask = np.zeros(shape, dtype)
    mask[1:4, 2:6] = 1
    mask[5, 0] = 1
    return mask


def outcome(fn, make, fill_type, seed=5):
    """Everything a call shows: result, the caller's image after, error, NumPy's state."""
    image, mask = make()
    np.random.seed(seed)
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = fn(image, mask, fill_type)
        error = None
    except Exception as e:  # noqa: BLE001 - compared by the caller
        result, error, caught = None, e, []
    view = None if result is None else (result is image, np.shares_memory(result, image))
    return {"result": None if result is None else np.array(result), "dtype": getattr(result, "dtype", None),
            "same": view, "image": np.array(image), "error": (type(error), str(error)) if error else None,
            "warnings": sorted({str(w.message) for w in caught}),
            "state": np.random.get_state()[1].tolist(), "pos": np.random.get_state()[2]}


def assert_like_rendering(make, fill_type):
    got = outcome(void_paint, make, fill_type)
    want = outcome(render_erase.void_paint, make, fill_type)
    assert got["error"] == want["error"]
    for key in ("dtype", "same", "state", "pos", "warnings"):
        assert got[key] == want[key], key
    for key in ("result", "image"):
        if want[key] is not None:
            np.testing.assert_array_equal(got[key], want[key])


def misaligned(shape, dtype):
    dtype = np.dtype(dtype)
    raw = np.zeros(int(np.prod(shape)) * dtype.itemsize + 1, np.uint8)
    out = np.frombuffer(raw.data, dtype, int(np.prod(shape)), offset=1).reshape(shape)
    out[...] = colour(dtype, shape=shape)
    return out


def read_only():
    image = colour()
    image.flags.writeable = False
    return image


LAYOUTS = {
    "contiguous": lambda: (colour(), region()),
    "grey": lambda: (colour(shape=(H, W)), region()),
    "mask of the full shape": lambda: (colour(), np.repeat(region()[:, :, None], 3, axis=2) * [[[1, 0, 1]]]),
    "column slice": lambda: (colour(shape=(H, W + 3, 3))[:, 2:-1], region()),
    "negative strides": lambda: (colour()[::-1, ::-1], region()[::-1]),
    "channel-last view": lambda: (np.ascontiguousarray(colour().transpose(2, 0, 1)).transpose(1, 2, 0), region()),
    "misaligned": lambda: (misaligned((H, W, 3), np.uint16), misaligned((H, W), np.float64) > 100),
    "mask values 2 and NaN": lambda: (colour(), region(np.float64) * 2 + np.where(np.eye(H, W) > 0, np.nan, 0)),
    "bool mask": lambda: (colour(), region(bool)),
    "float32 mask": lambda: (colour(), region(np.float32)),
    "int64 image": lambda: (colour(np.int64), region()),
    "int8 image": lambda: (colour(np.int8) - 60, region()),
    "float32 image": lambda: (colour(np.float32) / 7, region()),
    "float16 image": lambda: (colour(np.float16) / 7, region()),
    "bool image": lambda: (colour(bool), region()),
    "big-endian image": lambda: (colour(">u2"), region()),
    "mask as a view of the image": lambda: (lambda i: (i, i[:, :, 1]))(colour() % 3),
    "checkerboard": lambda: (colour(shape=(300, 520, 3)), np.indices((300, 520)).sum(axis=0) % 2),
    "empty image": lambda: (np.zeros((0, W, 3), np.uint8), np.zeros((0, W), np.uint8)),
    "no channels": lambda: (np.zeros((H, W, 0), np.uint8), region()),
    "empty region": lambda: (colour(), np.zeros((H, W), np.uint8)),
    "read-only image": lambda: (read_only(), region()),
    "mask too wide": lambda: (colour(), region(shape=(H, W + 1))),
    "mask with a channel axis": lambda: (colour(), region()[:, :, None]),
    "mask as a list": lambda: (colour(), region().tolist()),
    "image None": lambda: (None, region()),
}
FILLS = ["mean", "random", 7, 7.9, -0.5, True, np.float64(3.2), "MEAN", "", None, (1,), [1],
         np.int64(1), np.float32(1), 300, -1, float("nan"), float("inf")]


@pytest.mark.parametrize("fill_type", FILLS, ids=repr)
@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_matches_rendering(layout, fill_type):
    assert_like_rendering(LAYOUTS[layout], fill_type)


def test_mean_of_two_pixels_channels_pooled():
    image = np.zeros((3, 3, 3), np.uint8)
    image[0, 0], image[2, 1] = (10, 20, 30), (40, 50, 60)
    mask = np.zeros((3, 3), np.uint8)
    mask[0, 0] = mask[2, 1] = 1
    assert void_paint(image, mask, "mean") is image
    assert image[0, 0].tolist() == image[2, 1].tolist() == [35, 35, 35]
    assert image.sum() == 6 * 35
    grey = np.array([[1, 2], [9, 9]], np.uint8)
    void_paint(grey, np.array([[1, 1], [0, 0]]), "mean")
    assert grey.tolist() == [[1, 1], [9, 9]]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("count", [5, 100, 129, 1000, 20011, 300001])
def test_floating_point_mean_is_numpys(dtype, count):
    values = (np.random.RandomState(count).standard_normal(count) * 1e3 + 1e4).astype(dtype)
    image = np.concatenate([values, np.zeros(7, dtype)]).reshape(-1, 1)
    mask = np.zeros(image.shape, np.uint8)
    mask[:count] = 1
    want = np.mean(image[mask == 1])
    void_paint(image, mask, "mean")
    assert image[0, 0] == want and image.dtype == dtype
    assert not image[count:].any()


def test_random_fill_layout_and_views():
    image, mask = colour(), region()
    before = image.copy()
    np.random.seed(3)
    out = void_paint(image, mask, "random")
    np.random.seed(3)
    nums = np.random.randint(0, 255, int(mask.sum()) * 3)
    assert out is not image and np.shares_memory(out, image)
    np.testing.assert_array_equal(image[mask == 1].ravel(), nums)  # pixel by pixel, channel by channel
    np.testing.assert_array_equal(image[mask == 0], before[mask == 0])
    # A column slice cannot be flattened without a copy: the caller's array stays.
    wide = colour(shape=(H, W + 2, 3))
    part = wide[:, 1:-1]
    kept = wide.copy()
    out = void_paint(part, mask, "random")
    np.testing.assert_array_equal(wide, kept)
    assert not np.shares_memory(out, wide) and (out[mask == 1] != part[mask == 1]).any()


def test_out_of_range_value_writes_nothing():
    cases = [(np.uint8, 300, "Python integer 300 out of bounds for uint8"),
             (np.uint8, -1, "Python integer -1 out of bounds for uint8"),
             (np.int8, 128, "Python integer 128 out of bounds for int8"),
             (np.uint16, 65536.5, "Python integer 65536 out of bounds for uint16"),
             (np.uint64, -1, "Python integer -1 out of bounds for uint64"),
             (np.int64, 2 ** 63, "Python int too large to convert to C long")]
    for dtype, value, message in cases:
        image = colour(dtype)
        before = image.copy()
        with pytest.raises(OverflowError) as e:
            void_paint(image, region(), value)
        assert str(e.value) == message
        np.testing.assert_array_equal(image, before)
    # In range, and any value for floating-point images, is painted.
    for dtype, value in [(np.uint8, 255), (np.int8, -128), (np.uint64, 2 ** 64 - 1), (np.float32, 300)]:
        image = colour(dtype)
        void_paint(image, region(), value)
        assert (image[region() == 1] == value).all()


@pytest.mark.filterwarnings("ignore:invalid value encountered")
def test_empty_region_mean_changes_nothing():
    image = colour()
    before = image.copy()
    with pytest.warns(RuntimeWarning, match="Mean of empty slice"):
        assert void_paint(image, np.zeros((H, W)), "mean") is image
    np.testing.assert_array_equal(image, before)


def test_refused_fill_type_leaves_image():
    image = colour()
    before = image.copy()
    for fill_type in [None, (1,), [1], np.int64(1), np.float32(1), b"mean"]:
        with pytest.raises(Exception) as e:
            void_paint(image, region(), fill_type)
        assert type(e.value) is Exception
        assert str(e.value) == "Wrong fill_type! It should be 'mean', 'random' or an int pixel number"
    np.testing.assert_array_equal(image, before)


def test_fill_constants_read_at_call_time():
    import tarv.utils.void_paint as module
    image = colour()
    before = image.copy()
    module.DELETED_FILL_MEAN = "average"
    try:
        assert void_paint(image, region(), "mean") is image
        np.testing.assert_array_equal(image, before)
        void_paint(image, region(), "average")
        assert (image[region() == 1] == image[1, 2, 0]).all()
    finally:
        module.DELETED_FILL_MEAN = "mean"


def mask_values(dtype, shape, seed=1):
    """A mask of 0, 1 and values that are neither (2, -1, 257; -0.0 and NaN for floats) in `dtype`."""
    picks = [0, 0, 1, 1, 1, 2, -1, 257] + ([-0.0, np.nan, 1 + 1e-7] if np.dtype(dtype).kind == "f" else [])
    with np.errstate(invalid="ignore", over="ignore"):
        return np.array(picks)[np.random.RandomState(seed).randint(0, len(picks), shape)].astype(dtype)


MASK_VIEWS = {
    "contiguous": lambda d: (colour(shape=(H, W, 3)), mask_values(d, (H, W))),
    "every second column": lambda d: (colour(shape=(H, W, 3)), mask_values(d, (H, 2 * W))[:, ::2]),
    "transposed": lambda d: (colour(shape=(H, W, 3)), mask_values(d, (W, H)).T),
    "grey, transposed": lambda d: (colour(shape=(H, W)), mask_values(d, (W, H)).T),
    "full shape": lambda d: (colour(shape=(H, W, 3)), mask_values(d, (H, W, 3))),
    "full shape, channels apart": lambda d: (colour(shape=(H, W, 3)), mask_values(d, (3, H, W)).transpose(1, 2, 0)),
}


@pytest.mark.parametrize("dtype", [bool, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint64,
                                   np.float32, np.float64], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("view", sorted(MASK_VIEWS))
def test_mask_types_and_strides_select_as_numpy(view, dtype):
    for fill_type in ["mean", "random", 7]:
        assert_like_rendering(lambda: MASK_VIEWS[view](dtype), fill_type)
