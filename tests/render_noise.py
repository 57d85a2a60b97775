"""Plain NumPy + cv2 renderings of the noise, night, colour and heat-map
operations, step by step as their documentation gives them. The tests and
benchmarks check the native modules against these."""

import random

import cv2
import numpy as np

WARNING = "Warning! init_delta should be larger than 50 that get better effect."


# ---- noise kinds ------------------------------------------------------------------


def generate_noisy(image, noise_typ):
    if noise_typ == "gauss":
        image = image / 255.
        row, col, ch = image.shape
        sigma = 0.1 ** 0.5
        gauss = np.random.normal(0, sigma, (row, col, ch))
        gauss = gauss.reshape(row, col, ch)
        noisy = image + gauss
        noisy = np.clip(noisy * 255., a_min=0, a_max=255)
        return np.uint8(noisy)
    if noise_typ == "s&p":
        row, col, ch = image.shape
        out = np.copy(image)
        n = int(np.ceil(0.004 * image.size * 0.5))
        coords = tuple(np.random.randint(0, i, n) for i in image.shape)
        out[coords] = np.iinfo(image.dtype).max if np.issubdtype(image.dtype, np.integer) else 1
        n = int(np.ceil(0.004 * image.size * (1. - 0.5)))
        coords = tuple(np.random.randint(0, i, n) for i in image.shape)
        out[coords] = 0
        return out
    if noise_typ == "poisson":
        vals = len(np.unique(image))
        vals = 2 ** np.ceil(np.log2(vals))
        noisy = np.random.poisson(image * vals) / float(vals)
        return np.uint8(np.clip(noisy, 0, 255))
    if noise_typ == "speckle":
        row, col, ch = image.shape
        gauss = np.random.randn(row, col, ch).reshape(row, col, ch)
        noisy = image + image * gauss
        return np.uint8(np.clip(noisy, 0, 255))
    return None


# ---- night darkening and grain ----------------------------------------------------------


def dwn_brightness(image, init_delta=32):
    if init_delta < 50:
        print(WARNING)
    image = image.astype(np.float64)
    delta = np.random.uniform(-init_delta, -init_delta + init_delta // 5)
    image += delta
    return np.uint8(np.clip(image, a_min=0, a_max=255))


def generate_dusk_grain(image):
    image = image / 255.
    row, col, ch = image.shape
    var = random.choice([0.05, 0.03, 0.01])
    gauss = np.random.normal(0, var ** 0.5, (row, col, ch))
    noisy = np.clip((image + gauss) * 255., a_min=0, a_max=255)
    return np.uint8(noisy)


def dusk_grain_transform(image, init_delta):
    return generate_dusk_grain(dwn_brightness(image, init_delta))


# ---- saturation and brightness jitter ------------------------------------------------


def hsv_transform(image, fraction=0.50):
    image_hsv = cv2.cvtColor(image, cv2.COLOR_BGR2HSV)
    s = image_hsv[:, :, 1].astype(np.float32)
    v = image_hsv[:, :, 2].astype(np.float32)
    for x in (s, v):
        a = (random.random() * 2 - 1) * fraction + 1
        x *= a
        if a > 1:
            np.clip(x, a_min=0, a_max=255, out=x)
    # Negative factors: their products become 0 rather than what a cast of
    # negative floats gives.
    np.clip(s, 0, 255, out=s)
    np.clip(v, 0, 255, out=v)
    image_hsv[:, :, 1] = s.astype(np.uint8)
    image_hsv[:, :, 2] = v.astype(np.uint8)
    return cv2.cvtColor(image_hsv, cv2.COLOR_HSV2BGR)


# ---- heat maps --------------------------------------------------------------------------


def cal_sigma(dmax, edge_value):
    import math
    return math.sqrt(-(dmax ** 2) / math.log(edge_value))


def gaussian(array_like_hm, mean, sigma):
    array_like_hm -= mean
    x_term = array_like_hm[:, 0] ** 2
    y_term = array_like_hm[:, 1] ** 2
    exp_value = -(x_term + y_term) / 2 / sigma ** 2
    return np.exp(exp_value)


def generate_gaussian_map(img_size, region):
    x = np.arange(img_size[1], dtype=np.float64)
    y = np.arange(img_size[0], dtype=np.float64)
    xx, yy = np.meshgrid(x, y)
    xxyy = np.c_[xx.ravel(), yy.ravel()]
    region = np.array(region).reshape([4, 2]).astype(int)
    reg_h = region[:, 1].max() - region[:, 1].min()
    reg_w = region[:, 0].max() - region[:, 0].min()
    dmax = min(reg_h, reg_w)
    sigma = cal_sigma(dmax, 0.01)
    m1 = (int(np.sum(region[:, 0]) / 4), int(np.sum(region[:, 1]) / 4))
    if dmax == 0:
        # No extent: 1.0 exactly at the centre, 0.0 elsewhere.
        zz = np.all(xxyy == m1, axis=1).astype(np.float64)
    else:
        zz = gaussian(xxyy, m1, sigma)
    return zz.reshape(img_size)
