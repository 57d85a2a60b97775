"""Plain NumPy + cv2 renderings of class erasing.

``void_paint``, ``single_region_erase`` and ``multi_region_erase`` do what
``tarv.utils.void_paint``, ``tarv.core.single_region_erase`` and
``tarv.core.multi_region_erase`` do, step by step and draw by draw, with
Python's ``random`` and ``operator``, NumPy and cv2 only. Tests compare the
native operations with them call for call; benchmarks time one against the
other.

Choices of the package rendered as such:

* a call that raises leaves the record as it was: its keys bound to the same
  objects and the caller's "image" and "mask" arrays holding their values
  (``_undo_on_error``); the draws made stay made;
* a selector that is not None, a host number, a tuple or a list is first
  given to ``operator.index`` (``_index_or_same``), so NumPy integers count as
  host integers;
* in the single-class erase, a number equal to ``bg_mask`` is refused like a
  tuple holding it when the record has a "mask" key;
* a selector value names its polygon row by ``int()``: a float by its integer
  part, a bool as row 0 or 1, a NumPy integer by its value;
* in the multi-class erase the polygon rows are resolved before sorting:
  negative ones count from the end, rows still negative and repeats are
  dropped;
* the value fill refuses an integer that the image's integer element type
  cannot hold, with NumPy 2's OverflowError;
* the mean fill of an empty region paints nothing (NumPy warns about the
  mean of no values).
"""
import contextlib
import operator
import random

import numpy as np

import renderings

DELETED_FILL_MEAN = "mean"
DELETED_FILL_RANDOM = "random"

NO_LABEL = renderings.NO_LABEL
WRONG_FILL_TYPE = "Wrong fill_type! It should be 'mean', 'random' or an int pixel number"
WRONG_SINGLE = "Wrong class_num type: it should be a number or a tuple/list that not contains bg_mask."
WRONG_MULTI = "Wrong class_num type: it should be a tuple/list that not contains bg_mask."


# ---- region painting ---------------------------------------------------------------


def _require_in_range(image, value):
    """NumPy 2's refusal of a host integer that an integer element type cannot hold."""
    if not isinstance(image, np.ndarray) or image.dtype.kind not in "iu":
        return
    info = np.iinfo(image.dtype)
    if image.dtype.itemsize == 8 and not (-2 ** 63 <= value <= info.max):
        raise OverflowError("Python int too large to convert to C long")
    if not info.min <= value <= info.max:
        name = ("u" if image.dtype.kind == "u" else "") + "int%d" % (8 * image.dtype.itemsize)
        raise OverflowError("Python integer %d out of bounds for %s" % (value, name))


def void_paint(image, mask, fill_type):
    if isinstance(fill_type, str):
        if fill_type == DELETED_FILL_MEAN:
            picked = image[mask == 1]
            mean = np.mean(picked)
            if picked.size:
                image[mask == 1] = mean
        elif fill_type == DELETED_FILL_RANDOM:
            sp = image.shape
            image = image.reshape(1, -1)
            if mask.shape != sp:
                mask = np.expand_dims(mask, axis=2)
                mask = mask.repeat(sp[-1], axis=1)
            mask = mask.reshape(1, -1)
            c = np.count_nonzero(mask != 0)
            nums = np.random.randint(0, 255, c)
            image[mask != 0] = nums
            image = image.reshape(sp)
    elif isinstance(fill_type, int) or isinstance(fill_type, float):
        value = int(fill_type)
        where = mask == 1
        if isinstance(image, np.ndarray) and image.dtype.kind in "iu":
            image[where]  # the index is checked first
            _require_in_range(image, value)
        image[where] = value
    else:
        raise Exception(WRONG_FILL_TYPE)
    return image


# ---- shared steps of the erases ------------------------------------------------------


@contextlib.contextmanager
def _undo_on_error(data):
    """On an error, puts the record's bindings and its arrays' values back."""
    bound = [(k, data[k]) for k in ("image", "mask", "keypoints") if k in data.keys()]
    saved = [(v, v.copy()) for k, v in bound if k != "keypoints" and isinstance(v, np.ndarray)
             and v.flags.writeable]
    try:
        yield
    except BaseException:
        for array, values in saved:
            np.copyto(array, values)
        for k, v in bound:
            data[k] = v
        raise


def _index_or_same(value):
    if value is None or isinstance(value, (float, int, tuple, list)):
        return value
    try:
        return operator.index(value)
    except TypeError:
        return value


def _outline_raster(data, k):
    if type(data) is not dict:
        raise TypeError("Argument 'data' has incorrect type (expected dict, got %s)" % type(data).__name__)
    return renderings.outline_raster(data, k, one_class_only=True)


def _class_list(mask, bg_mask):
    class_list = list(np.unique(mask))
    if bg_mask in class_list:
        class_list.remove(bg_mask)
    return class_list


def _region(mask, value):
    _mask = np.zeros_like(mask)
    _mask[mask == value] = 1
    return _mask


# ---- single-class erase ---------------------------------------------------------------


def single_region_erase(data, class_num=None, bg_mask=0, prob=1.0, fill_type=DELETED_FILL_MEAN):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    image = data["image"]
    if random.random() > prob:
        return data
    with _undo_on_error(data):
        class_num = _index_or_same(class_num)
        if isinstance(class_num, float) or isinstance(class_num, int):
            if bg_mask == class_num and "mask" in data.keys():
                raise Exception(WRONG_SINGLE)
        elif isinstance(class_num, (tuple, list)):
            if len(class_num) == 0 or (bg_mask in class_num and "mask" in data.keys()):
                raise Exception(WRONG_SINGLE)
            class_num = random.choice(class_num)
        else:
            class_num = None

        if "mask" in data.keys():
            mask = data["mask"]
            if class_num is None:
                class_list = _class_list(mask, bg_mask)
                if class_list:
                    class_num = random.choice(class_list)
            if class_num is not None and class_num in mask:
                _mask = _region(mask, class_num)
                image = void_paint(image, _mask, fill_type)
                data["image"] = image
                mask[mask == class_num] = bg_mask
                data["mask"] = mask

        if "keypoints" in data.keys():
            points = data["keypoints"]
            n = len(points)
            if class_num is None:
                if n == 0:
                    return data
                class_num = random.choice(range(n))
            if class_num < n:
                k = int(class_num)
                _mask = _outline_raster(data, k)
                data["image"] = void_paint(image, _mask, fill_type)
                data["keypoints"] = np.delete(points, k, axis=0)
    return data


# ---- multi-class erase -----------------------------------------------------------------


def _rows(values, n):
    """The listed polygon rows, resolved in their order: floats by their integer part,
    negative rows from the end, rows still negative and repeats dropped."""
    kept = []
    for v in values:
        if isinstance(v, float):
            v = int(v)
        if v < 0:
            v = v + n
        if v < 0 or v in kept:
            continue
        kept.append(v)
    return kept


def multi_region_erase(data, class_num=None, bg_mask=0, prob=1.0, fill_type=DELETED_FILL_MEAN):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    image = data["image"]
    if random.random() > prob:
        return data
    with _undo_on_error(data):
        class_num = _index_or_same(class_num)
        if isinstance(class_num, (tuple, list)):
            if len(class_num) == 0 or (bg_mask in class_num and "mask" in data.keys()):
                raise Exception(WRONG_MULTI)
        elif isinstance(class_num, int) or class_num is None:
            pass
        else:
            raise Exception(WRONG_MULTI)
        listed = isinstance(class_num, (tuple, list))

        if "mask" in data.keys():
            mask = data["mask"]
            if listed:
                class_num_ = class_num
            else:
                class_list = _class_list(mask, bg_mask)
                n = len(class_list)
                if class_num is None:
                    class_num_ = random.sample(class_list, k=random.randint(1, n)) if n else []
                elif class_num <= n:
                    class_num_ = random.sample(class_list, k=class_num)
                else:
                    class_num_ = class_list
            for class_ in class_num_:
                if class_ in mask:
                    _mask = _region(mask, class_)
                    image = void_paint(image, _mask, fill_type)
                    mask[mask == class_] = bg_mask
            data["mask"] = mask
            data["image"] = image

        if "keypoints" in data.keys():
            points = data["keypoints"]
            n = len(points)
            if listed:
                class_num_ = class_num
            elif class_num is None:
                class_num_ = random.sample(list(range(n)), k=random.randint(1, n)) if n else []
            elif class_num <= n:
                class_num_ = random.sample(list(range(n)), k=class_num)
            else:
                class_num_ = list(range(n))
            class_num_ = sorted(_rows(class_num_, n))
            for i, class_ in enumerate(class_num_):
                if class_ - i < len(points):
                    _mask = _outline_raster(data, int(class_))
                    image = void_paint(image, _mask, fill_type)
                    points = np.delete(points, class_ - i, axis=0)
            data["keypoints"] = points
            data["image"] = image
    return data
