"""Plain NumPy + cv2 renderings of the patch grafts.

``backdrop_graft_numpy`` and ``overlay_graft_numpy`` do what
``tarv.core.backdrop_graft.backdrop_graft`` and
``tarv.core.overlay_graft.overlay_graft`` do, step by step and draw by draw,
with Python's ``random`` and ``glob``, NumPy and cv2 only.  ``outline_raster``
and ``span_fit`` are rendered here too, so nothing of the native package is
used: tests compare the native operations with these functions call for call,
and benchmarks time one against the other.


Two choices of the package are rendered as such:

* a clone region that cv2 cannot compute for its shape (a box a few pixels
  thin, for instance; which shapes fail depends on the release) makes
  cv2.seamlessClone raise; the graft then copies the patch into the box
  wherever the clone mask (as it was before the call: cv2 may clear its
  border) is set and goes on;
* an empty patch (no rows or no columns) in a seamless mode leaves the image
  as it was.
"""
import glob
import random

import cv2
import numpy as np

# Parameter constants of tarv.core.TarV used by the grafts.
OCCLUSION_INTER = 1
OCCLUSION_EDGDE = 2
OCCLUSION_RANDOM = 3

COPY_INTER = 1
COPY_MASK_EDGE = 2
COPY_IMAGE_EDGE = 3
COPY_RANDOM = 4

FIT_PASTE = 1
FIT_NORMAL = 2
FIT_MIX = 3
FIT_MONO = 4
FIT_RANDOM = 5

NO_LABEL = "No type of label is found, it should either be keypoints, mask or both"
WRONG_SIZE_RATIO = "Wrong type of size_ratio, it should be tuple or list."
WRONG_SOURCE_TYPE = (
    "Wrong other_img type, it should be one of str picture path, str folder path which "
    "contaions '*.[extension]', list picture path or numpy ndarray."
)
NO_IMAGE_FOUND = "No image found, check dictionary."
WRONG_COVER_POSITION = "Wrong cover_position value. See tarv.core.TarV for parameters."
WRONG_FIT_METHOD = "Wrong fit_method value. See tarv.core.TarV for parameters."


# ---- helpers of tarv.utils --------------------------------------------------------


def outline_raster(data, kp_index=None, one_class_only=False):
    """Float mask of the image's size with the chosen polygons filled."""
    mask = np.zeros((data["image"].shape[0], data["image"].shape[1]))
    if isinstance(kp_index, int):
        cv2.fillPoly(mask, data["keypoints"][kp_index].reshape(1, -1, 2), 1)
    elif isinstance(kp_index, list):
        for kp_i in kp_index:
            cv2.fillPoly(mask, data["keypoints"][kp_i].reshape(1, -1, 2), 1)
    else:
        i = 0
        for ploygon in data["keypoints"]:
            value = 1 if one_class_only else i + 1
            cv2.fillPoly(mask, ploygon.reshape(1, -1, 2), value)
            i += 1
    return mask


def _full_value(dtype):
    if np.issubdtype(dtype, np.integer):
        return np.iinfo(dtype).max
    return 1.0


def span_fit(image, image2, size_ratio):
    """(image2 scaled by its long side, re_h, re_w); one ``random.randint``."""
    if len(image.shape) == 2:
        image = np.expand_dims(image, axis=2)
    if len(image2.shape) == 2:
        image2 = np.expand_dims(image2, axis=2)
    img_h, img_w, img_c = image.shape
    wm_h, wm_w, wm_c = image2.shape
    if wm_w > wm_h:
        re_w = random.randint(int(img_w * size_ratio[0]), int(img_w * size_ratio[1]))
        re_h = int(re_w / wm_w * wm_h)
        if re_h > img_h:
            re_h = img_h - 1
            re_w = int(re_h / wm_h * wm_w)
    else:
        re_h = random.randint(int(img_h * size_ratio[0]), int(img_h * size_ratio[1]))
        re_w = int(re_h / wm_h * wm_w)
        if re_w > img_w:
            re_w = img_w - 1
            re_h = int(re_w / wm_w * wm_h)
    # A side truncated to 0 becomes 1.
    re_w = 1 if type(re_w) is int and re_w == 0 else re_w
    re_h = 1 if type(re_h) is int and re_h == 0 else re_h
    image2 = cv2.resize(image2, (re_w, re_h))
    if image2.ndim == 2:
        image2 = np.expand_dims(image2, axis=2)
    if wm_c >= img_c:
        image2 = image2[:, :, :img_c]
    elif wm_c == 1:
        image2 = image2.repeat(img_c, axis=2)
    else:
        # The package's choice: its own channels, then channels at full value.
        full = np.full((re_h, re_w, img_c - wm_c), _full_value(image2.dtype), image2.dtype)
        image2 = np.concatenate([image2, full], axis=2)
    return image2, re_h, re_w


# ---- stages both grafts share ------------------------------------------------------


def _label_region_mask(data, bg_mask):
    if "mask" in data.keys():
        mask = data["mask"].copy()
        mask[data["mask"] == bg_mask] = 0
        mask[data["mask"] != bg_mask] = 1
    else:
        mask = outline_raster(data, one_class_only=True)
    return mask


def _read(path):
    return cv2.imdecode(np.fromfile(path, dtype=np.uint8), -1)


def _resolve_source(image_source):
    """(source picture, paste_mask)."""
    if isinstance(image_source, str):
        if "*" in image_source:
            image_source = glob.glob(image_source)
            if len(image_source) == 0:
                raise Exception(NO_IMAGE_FOUND)
            image_source = random.choice(image_source)
        image_source = _read(image_source)
    elif isinstance(image_source, np.ndarray):
        pass
    elif isinstance(image_source, list):
        image_source = _read(random.choice(image_source))
    else:
        raise Exception(WRONG_SOURCE_TYPE)
    paste_mask = None
    if image_source.shape[-1] == 4:
        paste_mask = image_source[:, :, -1]
    return image_source, paste_mask


def _patch(image, img, mask, size_ratio, image_source):
    """(img_copy, h, w, paste_mask): the jittered patch, still in floating point."""
    UnderLightScale = [0.8, 0.98, 1.02, 1.2]
    UnderLightShift = [-10, -5, 5, 10]
    paste_mask = None
    H, W = mask.shape[0], mask.shape[1]
    if image_source is None:
        h = random.randint(int(H * size_ratio[0]), int(H * size_ratio[1]))
        w = random.randint(int(W * size_ratio[0]), int(W * size_ratio[1]))
        w_copy = random.randint(0, W - w)
        h_copy = random.randint(0, H - h)
        light_scale = random.choice([random.uniform(UnderLightScale[0], UnderLightScale[1]),
                                     random.uniform(UnderLightScale[2], UnderLightScale[3])])
        light_shift = random.choice([random.uniform(UnderLightShift[0], UnderLightShift[1]),
                                     random.uniform(UnderLightShift[2], UnderLightShift[3])])
        img_copy = img[h_copy:h_copy + h, w_copy:w_copy + w].copy()
        img_copy = img_copy * light_scale + light_shift
        img_copy = np.clip(img_copy, 0, 255)
    else:
        image_source, paste_mask = _resolve_source(image_source)
        texture, h, w = span_fit(image, image_source, size_ratio)
        texture = np.array(texture)[:, :, :3]
        light_scale = random.choice([random.uniform(UnderLightScale[0], UnderLightScale[1]),
                                     random.uniform(UnderLightScale[2], UnderLightScale[3])])
        light_shift = random.choice([random.uniform(UnderLightShift[0], UnderLightShift[1]),
                                     random.uniform(UnderLightShift[2], UnderLightShift[3])])
        img_copy = texture * light_scale + light_shift
        img_copy = np.clip(img_copy, 0, 255)
    return img_copy, h, w, paste_mask


def _label_rows_cols(mask):
    H, W = mask.shape[0], mask.shape[1]
    allh = np.nonzero(np.sum(mask, axis=1))[0]
    allw = np.nonzero(np.sum(mask, axis=0))[0]
    if len(allh) < 2:
        allh = [0, H]
    if len(allw) < 2:
        allw = [0, W]
    return allh, allw


def _across_edge(mask, h, w):
    """COPY_MASK_EDGE / OCCLUSION_EDGDE: (w_cover, h_cover)."""
    H, W = mask.shape[0], mask.shape[1]
    allh, allw = _label_rows_cols(mask)
    if random.random() < 0.5:
        left = random.randint(max(0, allw[0] - w), min(W - w, allw[0]))
        right = random.randint(max(0, allw[-1] - w), min(W - w, allw[-1]))
        w_cover = random.choice([left, right])
        h_cover = random.randint(max(0, allh[0] - h), min(H - h, allh[-1]))
    else:
        w_cover = random.randint(max(0, allw[0] - w), min(W - w, allw[-1]))
        top = random.randint(max(0, allh[0] - h), min(H - h, allh[0]))
        bottom = random.randint(max(0, allh[-1] - h), min(H - h, allh[-1]))
        h_cover = random.choice([top, bottom])
    return w_cover, h_cover


def _seamless_clone(img_copy, img, clone_mask, center, mode, box):
    """cv2.seamlessClone with the package's fallback for regions it cannot clone."""
    h_cover, w_cover, h, w = box
    if not (img_copy.dtype == np.uint8 and img_copy.ndim == 3 and img_copy.shape[2] == 3
            and img.dtype == np.uint8 and img.ndim == 3 and img.shape[2] == 3):
        raise cv2.error("seamless cloning needs an 8-bit three-channel patch and image")
    shape_only = (clone_mask.dtype == np.uint8 and clone_mask.shape[:2] == img_copy.shape[:2]
                  and (clone_mask.ndim == 2 or clone_mask.shape[2] in (1, 3)))
    if img_copy.shape[0] == 0 or img_copy.shape[1] == 0:
        return img.copy()
    try:
        return cv2.seamlessClone(img_copy, img, clone_mask.copy(), center, mode)
    except cv2.error:
        if not shape_only:
            raise
    # The clone region is where the mask is set; a three-channel mask is taken
    # to grey as the clone itself takes it.
    out = img.copy()
    where = clone_mask if clone_mask.ndim == 2 else cv2.cvtColor(clone_mask, cv2.COLOR_BGR2GRAY)
    where = where != 0
    out[h_cover:h_cover + h, w_cover:w_cover + w][where] = img_copy[where]
    return out


def _clone_mode(fit_method):
    if fit_method == FIT_NORMAL:
        return cv2.NORMAL_CLONE
    if fit_method == FIT_MIX:
        return cv2.MIXED_CLONE
    if fit_method == FIT_MONO:
        return cv2.MONOCHROME_TRANSFER
    raise Exception(WRONG_FIT_METHOD)


# ---- the under-label graft ------------------------------------------------------------


def backdrop_graft_numpy(data, prob=0.5, cover_position=COPY_INTER, fit_method=FIT_NORMAL,
                         image_source=None, bg_mask=0, size_ratio=(0.15625, 0.84375)):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    image = data["image"]
    if random.random() > prob:
        return data
    mask = _label_region_mask(data, bg_mask)
    if not isinstance(size_ratio, (tuple, list)):
        raise Exception(WRONG_SIZE_RATIO)
    img = image.copy()
    img_copy, h, w, paste_mask = _patch(image, img, mask, size_ratio, image_source)
    H, W = mask.shape[0], mask.shape[1]

    if cover_position == COPY_INTER:
        allh, allw = _label_rows_cols(mask)
        w_cover = random.randint(max(0, allw[0] - w - 1), min(W - w, allw[-1]))
        h_cover = random.randint(max(0, allh[0] - h - 1), min(H - h, allh[-1]))
    elif cover_position == COPY_MASK_EDGE:
        w_cover, h_cover = _across_edge(mask, h, w)
    elif cover_position == COPY_IMAGE_EDGE:
        if random.random() < 0.5:
            w_cover = random.choice([0, W - w])
            h_cover = random.randint(0, H - h)
        else:
            w_cover = random.randint(0, W - w)
            h_cover = random.choice([0, H - h])
    elif cover_position == COPY_RANDOM:
        w_cover = random.randint(0, W - w)
        h_cover = random.randint(0, H - h)
    else:
        raise Exception(WRONG_COVER_POSITION)

    img_copy = img_copy.astype(img.dtype)
    mask_cover = mask[h_cover:h_cover + h, w_cover:w_cover + w].copy().astype(img.dtype)
    if fit_method == FIT_RANDOM:
        fit_method = random.randint(1, 4)
    if fit_method == FIT_PASTE:
        if paste_mask is not None:
            paste_mask = cv2.resize(paste_mask, (w, h))
            mask_cover[paste_mask == 0] = 1
        c = img_copy.shape[-1]
        img_cover = img[h_cover:h_cover + h, w_cover:w_cover + w].copy()
        img[h_cover:h_cover + h, w_cover:w_cover + w] = (
            img_copy * np.expand_dims(1 - mask_cover, 2).repeat(c, axis=2)
            + img_cover * np.expand_dims(mask_cover, 2).repeat(c, axis=2))
    else:
        mask_cover[mask_cover == 0] = 255
        mask_cover[mask_cover != 255] = 0
        MIN_LINE = 4
        if np.sum(mask_cover[:MIN_LINE, :]) < 255 * MIN_LINE * w:
            mask_cover[:MIN_LINE, :] = 0
        if np.sum(mask_cover[-MIN_LINE:, :]) < 255 * MIN_LINE * w:
            mask_cover[-MIN_LINE:, :] = 0
        if np.sum(mask_cover[:, :MIN_LINE]) < 255 * MIN_LINE * h:
            mask_cover[:, :MIN_LINE] = 0
        if np.sum(mask_cover[:, -MIN_LINE:]) < 255 * MIN_LINE * h:
            mask_cover[:, -MIN_LINE:] = 0
        if np.sum(mask_cover) < 255 * MIN_LINE * w or np.sum(mask_cover) < 255 * MIN_LINE * h:
            mask_cover[mask_cover == 0] = 255
        img_bak = img[mask == 1]
        if paste_mask is not None:
            paste_mask = cv2.resize(paste_mask, (w, h))
            mask_cover[paste_mask == 0] = 0
        mode = _clone_mode(fit_method)
        img = _seamless_clone(img_copy, img, mask_cover, (w_cover + w // 2, h_cover + h // 2),
                              mode, (h_cover, w_cover, h, w))
        img[mask == 1] = img_bak

    data["image"] = img
    return data


# ---- the over-label graft -------------------------------------------------------------


def overlay_graft_numpy(data, prob=0.5, cover_position=OCCLUSION_EDGDE, fit_method=FIT_NORMAL,
                        image_source=None, bg_mask=0, size_ratio=(0.03125, 0.15625)):
    if "mask" not in data.keys() and "keypoints" not in data.keys():
        raise Exception(NO_LABEL)
    image = data["image"]
    if random.random() > prob:
        return data
    mask = _label_region_mask(data, bg_mask)
    img = image.copy()
    img_copy, h, w, paste_mask = _patch(image, img, mask, size_ratio, image_source)
    H, W = mask.shape[0], mask.shape[1]

    if cover_position == OCCLUSION_INTER:
        allh, allw = _label_rows_cols(mask)
        w_cover = random.randint(max(0, allw[0] - w), min(W - w, allw[-1]))
        h_cover = random.randint(max(0, allh[0] - h), min(H - h, allh[-1]))
    elif cover_position == OCCLUSION_EDGDE:
        w_cover, h_cover = _across_edge(mask, h, w)
    elif cover_position == OCCLUSION_RANDOM:
        w_cover = random.randint(0, W - w)
        h_cover = random.randint(0, H - h)
    else:
        raise Exception(WRONG_COVER_POSITION)

    img_copy = img_copy.astype(img.dtype)
    if paste_mask is None:
        paste_mask = 255 * np.ones_like(img_copy)
    else:
        paste_mask = cv2.resize(paste_mask, (w, h))
    if fit_method == FIT_RANDOM:
        fit_method = random.randint(1, 4)
    if fit_method == FIT_PASTE:
        img_cover = img[h_cover:h_cover + h, w_cover:w_cover + w]
        img_copy[paste_mask == 0] = img_cover[paste_mask == 0]
        img[h_cover:h_cover + h, w_cover:w_cover + w] = img_copy
    else:
        mode = _clone_mode(fit_method)
        img = _seamless_clone(img_copy, img, paste_mask, (w_cover + w // 2, h_cover + h // 2),
                              mode, (h_cover, w_cover, h, w))

    data["image"] = img
    return data


# ---- sample inputs (tests and benchmarks) ------------------------------------------------


def sample_image(H, W, seed=0, channels=3):
    """A smooth BGR picture: blurred noise, so that seamless cloning has texture."""
    noise = np.random.RandomState(seed).randint(0, 256, (H, W, channels)).astype(np.uint8)
    return cv2.GaussianBlur(noise, (5, 5), 0)


def sample_record(H=40, W=56, labels=("mask",), seed=0, bg_mask=0):
    """A record with two objects, a block (class 1) and a bar (class 2), as a class
    mask on a background of ``bg_mask`` and/or as int32 rectangle polygons."""
    blocks = [(H // 4, W // 3, H // 2, W // 2), (2 * H // 3, W // 8, 2 * H // 3 + 2, W // 4)]
    data = {"image": sample_image(H, W, seed)}
    if "mask" in labels:
        mask = np.full((H, W), bg_mask, np.uint8)
        for value, (y0, x0, y1, x1) in enumerate(blocks, 1):
            mask[y0:y1 + 1, x0:x1 + 1] = value
        data["mask"] = mask
    if "keypoints" in labels:
        data["keypoints"] = np.array(
            [[x0, y0, x1, y0, x1, y1, x0, y1] for y0, x0, y1, x1 in blocks], np.int32)
    return data


def sample_source(H=30, W=44, seed=1):
    """A four-channel picture whose alpha is opaque except for a transparent block
    and a column of faint values (1..3) that resizing may or may not keep."""
    picture = sample_image(H, W, seed, channels=4)
    alpha = np.full((H, W), 255, np.uint8)
    alpha[: H // 3, : W // 3] = 0
    alpha[:, -3:] = np.arange(1, 4, dtype=np.uint8)
    picture[:, :, 3] = alpha
    return picture
