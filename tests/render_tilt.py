"""Plain NumPy + cv2 renderings of the rotation family.

``slight_tilt``, ``vertex_box``, ``blob_bounds`` and ``label_scrub`` written out
step by step in Python, with the same draws in the same order, so that tests
can compare the native modules with them call for call and benchmarks can
time them. ``slight_tilt`` takes the box helpers as arguments, so a test that
replaces the native module's helpers can hand the rendering the same ones.
"""
import random

import cv2
import numpy as np

NO_LABEL = "No type of label is found, it should either be keypoints, mask or both"
NO_ANGLE = "No angle found."
WRONG_BOUNDARY = "Wrong angle boundary."
WRONG_ANGLE_TYPE = "Wrong data type of angle, it should be a integer in (0,45) or a (min,max) tuple/list."


def unpack(values, count):
    """``a, b, c = values`` with the package's unpacking messages."""
    try:
        values = tuple(values)
    except TypeError:
        if hasattr(type(values), "__iter__") or hasattr(type(values), "__getitem__"):
            raise
        raise TypeError("cannot unpack non-iterable %s object" % type(values).__name__) from None
    if len(values) > count:
        raise ValueError("too many values to unpack (expected %d)" % count)
    if len(values) < count:
        n = len(values)
        raise ValueError("need more than %d value%s to unpack" % (n, "" if n == 1 else "s"))
    return values


def readable(src, any_pixel=False, fn="warpAffine"):
    """An array cv2 reads soundly: no channel axis of length 0 and, with
    `any_pixel`, at least one element (some cv2 releases misread or crash)."""
    if isinstance(src, np.ndarray):
        no_channel = src.ndim == 3 and src.shape[2] == 0
        if no_channel or (any_pixel and src.size == 0):
            raise cv2.error("cv2.%s needs %s" % (fn, "an image with at least one channel" if no_channel
                                                 else "an image with at least one pixel"))
    return src


# ---- polygon boxes ----------------------------------------------------------------------


def vertex_box(polygon):
    if len(polygon.shape) == 1:
        polygon = np.expand_dims(polygon, 0)
    allx = polygon[:, 0::2]
    ally = polygon[:, 1::2]
    return np.column_stack((allx.min(axis=1), ally.min(axis=1), allx.max(axis=1), ally.max(axis=1)))


# ---- mask boxes -------------------------------------------------------------------------


def blob_bounds(data, bg_mask=0):
    """Boxes [x-min, y-min, x-max, y-max] of the 8-connected regions of each class."""
    mask = data["mask"]
    if not isinstance(mask, np.ndarray):
        raise TypeError("the mask must be a numpy array, not %s" % type(mask).__name__)
    if not (mask.ndim == 2 or (mask.ndim == 3 and mask.shape[2] == 1)):
        raise ValueError("blob_bounds needs a (height, width) class mask, not an array of shape %s"
                         % (mask.shape,))
    if mask.dtype.kind not in "biuf" or mask.dtype.itemsize > 8 or mask.dtype == np.float16:
        raise TypeError("blob_bounds needs a mask of integer, boolean or floating-point values, not %s"
                        % mask.dtype)
    if mask.ndim == 3:
        mask = mask[:, :, 0]
    boxes, classes = [], []
    for value in np.unique(mask):
        if value != value or value == bg_mask:  # NaN is no class
            continue
        _, labels, stats, _ = cv2.connectedComponentsWithStats((mask == value).astype(np.uint8), connectivity=8)
        # regions in the order a row-by-row scan meets them
        found, first = np.unique(labels.ravel(), return_index=True)
        for label in found[np.argsort(first)]:
            if label:
                left, top, width, height, _ = stats[label]
                boxes.append((left, top, left + width - 1, top + height - 1))
                classes.append(value)
    return np.array(boxes, np.int32).reshape(-1, 4), np.array(classes, mask.dtype)


# ---- the rotation -----------------------------------------------------------------------


def _polygon_indices(bbox):
    return np.asarray([i for i in range(len(bbox))])


def _turn(data, angle, prob, bg_mask, use_bbox, blob_bounds, vertex_box):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    if random.random() > prob:
        if use_bbox:
            if "mask" in data.keys():
                data["bbox"], data["bbox_index"] = unpack(blob_bounds(data, bg_mask), 2)
            if "keypoints" in data.keys():
                bbox = vertex_box(data["keypoints"])
                data["bbox_index"] = _polygon_indices(bbox)
                data["bbox"] = bbox
        return data
    image = data["image"]
    if angle is None:
        raise Exception(NO_ANGLE)
    elif isinstance(angle, int):
        if angle < -45:
            angle = -45
        elif angle > 45:
            angle = 45
    elif isinstance(angle, (list, tuple)):
        if len(angle) < 2 or angle[0] > angle[1]:
            raise Exception(WRONG_BOUNDARY)
        angle = random.randint(min(max(angle[0], -45), 45), max(min(angle[1], 45), -45))
    else:
        raise Exception(WRONG_ANGLE_TYPE)
    h, w, _ = unpack(image.shape, 3)
    cx, cy = w / 2, h / 2
    M = cv2.getRotationMatrix2D((cx, cy), int(angle) if isinstance(angle, bool) else angle, 1.0)
    data["image"] = cv2.warpAffine(readable(image), M, (w, h))
    if "mask" in data.keys():
        data["mask"] = cv2.warpAffine(readable(data["mask"]), M, (w, h), flags=cv2.INTER_NEAREST,
                                      borderMode=cv2.BORDER_CONSTANT, borderValue=bg_mask)
        if use_bbox:
            data["bbox"], data["bbox_index"] = unpack(blob_bounds(data, bg_mask), 2)
    if "keypoints" in data.keys():
        points = data["keypoints"]
        ori_shape = points.shape
        a = M[:, :2]
        b = np.reshape(M[:, 2:], (1, 2))
        a = np.transpose(a)
        points = np.reshape(points, (-1, 2))
        points = np.dot(points, a) + b
        points[:, 0] = np.clip(points[:, 0], a_min=0, a_max=w)
        points[:, 1] = np.clip(points[:, 1], a_min=0, a_max=h)
        points = np.reshape(points, ori_shape).astype(np.int32)
        data["keypoints"] = points
        if use_bbox:
            bbox = vertex_box(points)
            data["bbox"] = bbox
            data["bbox_index"] = _polygon_indices(bbox)
    return data


def slight_tilt(data, angle, prob=0.5, bg_mask=0, use_bbox=False,
                blob_bounds=blob_bounds, vertex_box=vertex_box):
    """The rotation; a call that raises leaves the record as it was."""
    before = list(data.items())
    try:
        return _turn(data, angle, prob, bg_mask, use_bbox, blob_bounds, vertex_box)
    except BaseException:
        data.clear()
        data.update(before)
        raise


# ---- the mask repair --------------------------------------------------------------------


def close(image, kernel):
    """A closing that leaves the region where it is: dilation, then erosion by the mirrored kernel."""
    kh, kw = kernel.shape
    if kh * kw > 0:
        image = cv2.dilate(image, kernel, anchor=(kw // 2, kh // 2))
        return cv2.erode(image, kernel, anchor=(kw - 1 - kw // 2, kh - 1 - kh // 2))
    return cv2.erode(cv2.dilate(image, kernel), kernel)


def label_scrub(mask, class_list=None, bg_mask=0, delete_thresh=None, closing=close):
    if class_list is None:
        class_list = list(np.unique(mask))
        if bg_mask in class_list:
            class_list.remove(bg_mask)
    pad_h = mask.shape[0] // 80
    pad_w = mask.shape[1] // 80
    kernel = np.ones((pad_h, pad_w), np.uint8)
    new_mask = np.ones_like(mask) * bg_mask
    if delete_thresh is None:
        delete_thresh = 0
    deleteThresh = delete_thresh * delete_thresh * mask.size
    for class_num in class_list:
        mask_tmp = np.zeros_like(mask)
        mask_tmp[mask == class_num] = 1
        num_labels, labels, stats, centroids = cv2.connectedComponentsWithStats(
            readable(mask_tmp, True, "connectedComponentsWithStats"), connectivity=4)
        maxnum = [(i, stat[-1]) for i, stat in enumerate(stats)]
        if len(maxnum) > 1:
            # labels counted in the order a row-by-row scan meets them
            found, first = np.unique(labels.ravel(), return_index=True)
            scan = dict(zip(found, first))
            maxnum = sorted(sorted(maxnum[1:], key=lambda s: scan[s[0]]), key=lambda s: s[1], reverse=True)[0]
            if maxnum[1] < deleteThresh:
                continue
            mask_tmp[labels != maxnum[0]] = 0
        mask_tmp = np.pad(mask_tmp, ((pad_h, pad_h), (pad_w, pad_w)), "constant", constant_values=0)
        mask_tmp = closing(mask_tmp, kernel)
        mask_tmp = mask_tmp[pad_h:pad_h + mask.shape[0], pad_w:pad_w + mask.shape[1]]
        new_mask[mask_tmp == 1] = class_num
    return new_mask


def morphology_close(image, kernel):
    """OpenCV's own closing (its anchor is the centre element for both steps)."""
    return cv2.morphologyEx(image, cv2.MORPH_CLOSE, kernel)
