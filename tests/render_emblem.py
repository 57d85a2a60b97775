"""Plain NumPy + cv2 rendering of ``tarv.core.emblem_stamp``.

The steps, the draws and their order are those of the native operation, written
out in Python so that tests can compare the two call for call and benchmarks can
time the native module against it. It shares the ``span_fit`` rendering of the
grafts' renderings.

"""
import glob
import random

import cv2
import numpy as np

from renderings import span_fit

WATERMARK_UPLEFT = 1
WATERMARK_UP = 2
WATERMARK_UPRIGHT = 3
WATERMARK_CENTER = 4
WATERMARK_DOWNLEFT = 5
WATERMARK_DOWN = 6
WATERMARK_DOWNRIGHT = 7
WATERMARK_RANDOM_ANCHOR = 8
WATERMARK_RANDOM_ALL = 9

FIT_PASTE = 1
FIT_NORMAL = 2
FIT_MIX = 3
FIT_MONO = 4
FIT_RANDOM = 5

WRONG_WATERMARK_TYPE = (
    "Wrong watermark type, it should be one of str picture path, str folder path which "
    "contains '*.[extension]', list picture path or numpy ndarray."
)
NO_IMAGE_FOUND = "No image found, check dictionary."
WRONG_POSITION = "Wrong watermark_position value. See tarv.core.TarV for parameters."
WRONG_FIT_METHOD = "Wrong fit_method value. See tarv.core.TarV for parameters."


def unpack(values, count):
    """``a, b, c = values`` with the package's unpacking messages."""
    values = tuple(values)
    if len(values) > count:
        raise ValueError("too many values to unpack (expected %d)" % count)
    if len(values) < count:
        n = len(values)
        raise ValueError("need more than %d value%s to unpack" % (n, "" if n == 1 else "s"))
    return values


def _read(path):
    return cv2.imdecode(np.fromfile(path, dtype=np.uint8), -1)


def _clone(watermark, image, watermark_mask, center, flag, coords):
    top, left, bottom, right = coords
    img_h, img_w = image.shape[:2]
    if top < 0 or left < 0 or bottom > img_h or right > img_w:
        raise ValueError("the watermark does not fit inside the image")
    # cv2 4.6 corrupts the heap on other inputs (four-channel images, ...).
    if not (watermark.dtype == np.uint8 and watermark.shape[2] == 3
            and image.dtype == np.uint8 and image.ndim == 3 and image.shape[2] == 3):
        raise cv2.error("seamless cloning needs an 8-bit three-channel patch and image")
    try:
        return cv2.seamlessClone(watermark, image, watermark_mask.copy(), center, flag)
    except cv2.error:
        pass
    # A region cv2 cannot clone (a strip a few pixels thin): the watermark
    # copied wherever the clone mask is set, as the clone reads the mask (a
    # pixel of a three-channel mask is set when any of its channels is).
    out = image.copy()
    where = watermark_mask != 0
    if where.ndim == 3:
        where = where.any(axis=2)
    out[top:bottom, left:right][where] = watermark[where]
    return out


def emblem_stamp_numpy(image, watermark, watermark_position=WATERMARK_RANDOM_ANCHOR,
                       fit_method=FIT_PASTE, prob=1.0, size_ratio=(0.125, 0.5), thresh=None):
    if random.random() > prob:
        return image

    if isinstance(watermark, str):
        if "*" in watermark:
            matches = glob.glob(watermark)
            if len(matches) == 0:
                raise Exception(NO_IMAGE_FOUND)
            watermark = random.choice(matches)
        watermark = _read(watermark)
    elif isinstance(watermark, np.ndarray):
        pass
    elif isinstance(watermark, list):
        watermark = _read(random.choice(watermark))
    else:
        raise Exception(WRONG_WATERMARK_TYPE)

    watermark_mask = None
    if len(watermark.shape) == 3 and watermark.shape[2] == 4:
        watermark_mask = watermark[:, :, -1]

    img_h, img_w, img_c = unpack(image.shape, 3)
    watermark, re_h, re_w = span_fit(image, watermark, size_ratio)

    coords = [0, 0, 0, 0]
    offset_x = int(re_w * 0.25)
    offset_y = int(re_h * 0.25)

    if watermark_position == WATERMARK_RANDOM_ANCHOR:
        watermark_position = random.randint(1, 7)

    if watermark_position == WATERMARK_UPLEFT:
        coords[0] = random.randint(0, offset_y)
        coords[1] = random.randint(0, offset_x)
    elif watermark_position == WATERMARK_UP:
        coords[0] = random.randint(0, offset_y)
        coords[1] = img_w // 2 - re_w // 2
    elif watermark_position == WATERMARK_UPRIGHT:
        coords[0] = random.randint(0, offset_y)
        coords[1] = img_w - re_w - random.randint(0, offset_x)
    elif watermark_position == WATERMARK_CENTER:
        coords[0] = img_h // 2 - re_h // 2
        coords[1] = img_w // 2 - re_w // 2
    elif watermark_position == WATERMARK_DOWNLEFT:
        coords[0] = img_h - re_h - random.randint(0, offset_y)
        coords[1] = random.randint(0, offset_x)
    elif watermark_position == WATERMARK_DOWN:
        coords[0] = img_h - re_h - random.randint(0, offset_y)
        coords[1] = img_w // 2 - re_w // 2
    elif watermark_position == WATERMARK_DOWNRIGHT:
        coords[0] = img_h - re_h - random.randint(0, offset_y)
        coords[1] = img_w - re_w - random.randint(0, offset_x)
    elif watermark_position == WATERMARK_RANDOM_ALL:
        coords[0] = random.randint(0, img_h - re_h)
        coords[1] = random.randint(0, img_w - re_w)
    else:
        raise Exception(WRONG_POSITION)
    # A watermark that fits inside the image is kept wholly inside it.
    if re_h <= img_h and re_w <= img_w:
        coords[0] = min(max(coords[0], 0), img_h - re_h)
        coords[1] = min(max(coords[1], 0), img_w - re_w)
    coords[2] = coords[0] + re_h
    coords[3] = coords[1] + re_w

    if thresh is not None:
        watermark_mask = np.zeros_like(watermark)
        watermark_mask[watermark > thresh] = 255
    elif watermark_mask is not None:
        watermark_mask = cv2.resize(watermark_mask, (re_w, re_h))
    else:
        watermark_mask = np.ones_like(watermark) * 255

    center = (coords[1] + (coords[3] - coords[1]) // 2, coords[0] + (coords[2] - coords[0]) // 2)

    if fit_method == FIT_RANDOM:
        fit_method = random.randint(1, 4)

    if fit_method == FIT_PASTE:
        mask_tmp = image[coords[0]:coords[2], coords[1]:coords[3], :]
        watermark[watermark_mask == 0] = mask_tmp[watermark_mask == 0]
        image[coords[0]:coords[2], coords[1]:coords[3]] = watermark
        return image
    elif fit_method == FIT_NORMAL:
        return _clone(watermark, image, watermark_mask, center, cv2.NORMAL_CLONE, coords)
    elif fit_method == FIT_MIX:
        return _clone(watermark, image, watermark_mask, center, cv2.MIXED_CLONE, coords)
    elif fit_method == FIT_MONO:
        return _clone(watermark, image, watermark_mask, center, cv2.MONOCHROME_TRANSFER, coords)
    else:
        raise Exception(WRONG_FIT_METHOD)
