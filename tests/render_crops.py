"""Plain NumPy + cv2 renderings of the class-region crops.

``tight_crop``, ``single_region_crop`` and ``multi_region_crop`` do what
``tarv.utils.tight_crop``, ``tarv.core.single_region_crop`` and
``tarv.core.multi_region_crop`` do, step by step and draw by draw, with
Python's ``random``, ``operator``, NumPy and cv2 only (``outline_raster`` is
the rendering in renderings.py, behind its exact-dict test). Tests compare
the native operations with these functions call for call, and benchmarks
time one against the other.

A record with one label key is cut side by side, each side as it stands.
Four choices of the package are rendered as such:

* the caller's keypoints array is never written: polygons are mapped on a
  copy (``ndarray.copy()``) and rows selected from it;
* a record with both "mask" and "keypoints" is cut by one box: both sides
  run up to their cut, with all their draws, then image, class mask and
  polygons are cut by the box of the class region, the polygon region, or
  their union;
* a failing call leaves the record as it was: every key is written at the
  end, once;
* a selector or padding that is no host number, tuple or list is first
  given to ``operator.index`` (NumPy integers count as host ints).
"""
import operator
import random

import cv2
import numpy as np

import renderings

NO_LABEL = "No type of label is found, it should either be keypoints, mask or both"
WRONG_CLASS_NUM = "Wrong class_num type: it should be a number or a tuple/list that not contains bg_mask."
WRONG_PADDING = "Wrong padding length: it should be a number or a tuple/list that not contains bg_mask."


def outline_raster(data, kp_index=None, one_class_only=False):
    if data is not None and type(data) is not dict:
        raise TypeError("Argument 'data' has incorrect type (expected dict, got %s)" % type(data).__name__)
    return renderings.outline_raster(data, kp_index, one_class_only)


def tight_crop(image, mask, padding):
    h, w = mask.shape
    non0v = np.nonzero(np.sum(mask, axis=0))[0]
    non0h = np.nonzero(np.sum(mask, axis=1))[0]
    up = non0h[0] - padding if non0h[0] - padding > 0 else 0
    down = non0h[-1] + padding + 1 if non0h[-1] + padding + 1 < h else h
    left = non0v[0] - padding if non0v[0] - padding > 0 else 0
    right = non0v[-1] + padding + 1 if non0v[-1] + padding + 1 < w else w
    return image[up:down, left:right], [up, left, down - up, right - left]


# ---- shared steps -----------------------------------------------------------------------------


def host_int(v):
    """NumPy integers (anything operator.index takes) as host ints."""
    if v is None or isinstance(v, (float, int, tuple, list)):
        return v
    try:
        return operator.index(v)
    except TypeError:
        return v


def resolve_padding(padding):
    padding = host_int(padding)
    if isinstance(padding, (float, int)):
        return int(padding)
    if isinstance(padding, (tuple, list)):
        if len(padding) < 2:
            raise Exception(WRONG_PADDING)
        return random.randint(int(padding[0]), int(padding[1]))
    return 0


def check_listed(data, class_num, bg_mask):
    if len(class_num) == 0 or (bg_mask in class_num and "mask" in data.keys()):
        raise Exception(WRONG_CLASS_NUM)


def class_list(mask, bg_mask):
    values = list(np.unique(mask))
    if bg_mask in values:
        values.remove(bg_mask)
    return values


def mapped(points, coords, stretch, w, h):
    """A copy of the keypoints with every polygon moved (or scaled) into the box."""
    points = points.copy()
    if stretch:
        points[:, ::2] = (points[:, ::2] - coords[1]) / coords[3] * w
        points[:, 1::2] = (points[:, 1::2] - coords[0]) / coords[2] * h
    else:
        points[:, ::2] = points[:, ::2] - coords[1]
        points[:, 1::2] = points[:, 1::2] - coords[0]
    return points


def cut_mask(mask, coords):
    return mask[coords[0]:coords[0] + coords[2], coords[1]:coords[1] + coords[3]]


def cubic(image, w, h):
    return cv2.resize(image, (w, h), interpolation=cv2.INTER_CUBIC)


def nearest(mask, w, h):
    return cv2.resize(mask, (w, h), interpolation=cv2.INTER_NEAREST)


def one_box(data, image, padding, class_region, polygon_region, stretch_of):
    """The cut of a record with both label keys by one box; None when nothing is cut.

    Returns (image, mask, coords, stretch, (h, w)) of the box region.
    """
    if class_region is not None and polygon_region is not None:
        region = (class_region != 0) | (polygon_region != 0)
    elif class_region is not None:
        region = class_region
    elif polygon_region is not None:
        region = polygon_region
    else:
        return None
    h, w = region.shape
    stretch = stretch_of(class_region is not None)
    image, coords = tight_crop(image, region, padding)
    mask = cut_mask(data["mask"], coords)
    return image, mask, coords, stretch, (h, w)


# ---- single-class crop ------------------------------------------------------------------------


def single_region_crop(data, bg_mask=0, prob=1.0, class_num=None, padding=None, constant_size=False):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    image = data["image"]
    if random.random() > prob:
        return data
    padding = resolve_padding(padding)
    class_num = host_int(class_num)
    if isinstance(class_num, (float, int)):
        pass
    elif isinstance(class_num, (tuple, list)):
        check_listed(data, class_num, bg_mask)
        class_num = random.choice(class_num)
    else:
        class_num = None
    if "mask" in data.keys() and "keypoints" in data.keys():
        return _single_both(data, image, bg_mask, class_num, padding, constant_size)

    if "mask" in data.keys():
        mask = data["mask"]
        h, w = mask.shape
        if class_num is None:
            values = class_list(mask, bg_mask)
            if len(values) != 0:
                class_num = random.choice(values)
        if class_num is not None and class_num in mask:
            _mask = np.zeros_like(mask)
            _mask[mask == class_num] = 1
            image, coords = tight_crop(image, _mask, padding)
            mask = cut_mask(mask, coords)
            if constant_size:
                image = cubic(image, w, h)
                mask = nearest(mask, w, h)
            data["image"] = image
            data["mask"] = mask
    if "keypoints" not in data.keys():
        return data
    points = data["keypoints"]
    n = len(points)
    if class_num is None:
        if n == 0:
            return data
        class_num = random.choice(list(range(n)))
    if not class_num < n:
        return data
    k = int(class_num)
    mask = outline_raster(data, k, one_class_only=True)
    h, w = mask.shape
    if not np.any(mask != 0):
        return data
    image, coords = tight_crop(image, mask, padding)
    points = mapped(points, coords, constant_size == True, w, h)  # noqa: E712
    if constant_size == True:  # noqa: E712
        image = cubic(image, w, h)
    points = points[[k]]
    data["image"] = image
    data["keypoints"] = points
    return data


def _single_both(data, image, bg_mask, class_num, padding, constant_size):
    mask = data["mask"]
    h, w = mask.shape
    if class_num is None:
        values = class_list(mask, bg_mask)
        if len(values) != 0:
            class_num = random.choice(values)
    class_region = None
    if class_num is not None and class_num in mask:
        class_region = np.zeros_like(mask)
        class_region[mask == class_num] = 1
    points = data["keypoints"]
    n = len(points)
    polygon_region = None
    k = None
    reached = True
    if class_num is None:
        if n == 0:
            reached = False
        else:
            class_num = random.choice(list(range(n)))
    if reached and class_num < n:
        k = int(class_num)
        grid = outline_raster(data, k, one_class_only=True)
        h, w = grid.shape
        if np.any(grid != 0):
            polygon_region = grid
    cut = one_box(data, image, padding, class_region, polygon_region,
                  lambda by_class: bool(constant_size) if by_class else constant_size == True)  # noqa: E712
    if cut is None:
        return data
    image, mask, coords, stretch, (h, w) = cut
    points = mapped(points, coords, stretch, w, h)
    if stretch:
        image = cubic(image, w, h)
        mask = nearest(mask, w, h)
    if polygon_region is not None:
        points = points[[k]]
    data["image"] = image
    data["mask"] = mask
    data["keypoints"] = points
    return data


# ---- multi-class crop -------------------------------------------------------------------------


def choose(selector, candidates):
    """The multi-class selection from class values or row indices."""
    if selector is None:
        if len(candidates) == 0:
            return []
        k = random.randint(1, len(candidates))
        return random.sample(candidates, k)
    if isinstance(selector, int):
        if selector <= len(candidates):
            return random.sample(candidates, selector)
        return candidates
    return selector


def multi_region_crop(data, bg_mask=0, prob=1.0, class_num=None, padding=None, constant_size=False):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    if random.random() > prob:
        return data
    padding = resolve_padding(padding)
    class_num = host_int(class_num)
    if isinstance(class_num, (tuple, list)):
        check_listed(data, class_num, bg_mask)
    elif isinstance(class_num, int) or class_num is None:
        pass
    else:
        class_num = None
    if "mask" in data.keys() and "keypoints" in data.keys():
        return _multi_both(data, bg_mask, class_num, padding, constant_size)

    if "mask" in data.keys():
        image = data["image"]
        mask = data["mask"]
        h, w = mask.shape
        _mask = np.zeros_like(mask)
        if isinstance(class_num, (tuple, list)):
            class_num_ = class_num
        else:
            class_num_ = choose(class_num, class_list(mask, bg_mask))
        for class_ in class_num_:
            if class_ in mask:
                _mask[mask == class_] = 1
        if np.any(_mask != 0):
            image, coords = tight_crop(image, _mask, padding)
            mask = cut_mask(mask, coords)
            if constant_size == True:  # noqa: E712
                image = cubic(image, w, h)
                mask = nearest(mask, w, h)
        data["mask"] = mask
    if "keypoints" in data.keys():
        image = data["image"]
        points = data["keypoints"]
        n = len(points)
        if isinstance(class_num, (tuple, list)):
            class_num_ = class_num
        else:
            class_num_ = choose(class_num, list(range(n)))
        class_num_ = sorted(class_num_)
        mask = outline_raster(data, class_num_, one_class_only=True)
        h, w = mask.shape
        if np.max(mask) != 0:
            image, coords = tight_crop(image, mask, padding)
            points = mapped(points, coords, constant_size == True, w, h)  # noqa: E712
            if constant_size == True:  # noqa: E712
                image = cubic(image, w, h)
            points = points[class_num_]
        data["keypoints"] = points
    data["image"] = image
    return data


def _multi_both(data, bg_mask, class_num, padding, constant_size):
    image = data["image"]
    mask = data["mask"]
    h, w = mask.shape
    _mask = np.zeros_like(mask)
    if isinstance(class_num, (tuple, list)):
        class_num_ = class_num
    else:
        class_num_ = choose(class_num, class_list(mask, bg_mask))
    for class_ in class_num_:
        if class_ in mask:
            _mask[mask == class_] = 1
    class_region = _mask if np.any(_mask != 0) else None
    image = data["image"]
    points = data["keypoints"]
    n = len(points)
    if isinstance(class_num, (tuple, list)):
        rows = class_num
    else:
        rows = choose(class_num, list(range(n)))
    rows = sorted(rows)
    grid = outline_raster(data, rows, one_class_only=True)
    h, w = grid.shape
    polygon_region = grid if np.max(grid) != 0 else None
    cut = one_box(data, image, padding, class_region, polygon_region,
                  lambda by_class: constant_size == True)  # noqa: E712
    if cut is None:
        data["mask"] = mask
        data["keypoints"] = points
        data["image"] = image
        return data
    image, mask, coords, stretch, (h, w) = cut
    points = mapped(points, coords, stretch, w, h)
    if stretch:
        image = cubic(image, w, h)
        mask = nearest(mask, w, h)
    if polygon_region is not None:
        points = points[rows]
    data["mask"] = mask
    data["keypoints"] = points
    data["image"] = image
    return data
