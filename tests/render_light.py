"""Plain NumPy rendering of the light gradients: ``tarv.utils.shade_ramp``,
``tarv.core.lateral_shade`` and ``tarv.core.plumb_shade``.

The steps, the draws and their order are those of the native modules, written
out in Python so that tests can compare the two call for call and benchmarks
can time the native modules against them.
"""
import random

import numpy as np

LIGHT_LINEAR = 1
LIGHT_LOG = 2

NO_LIGHT_SPACE = "Light space type is not specified. It should be either 'LIGHT_LINEAR' or 'LIGHT_LOG'."
BAD_LENGTH = "Bad light_scale length."
WRONG_SCALE_TYPE = "Wrong light_scale type, it should be one of None, float/int or tuple/list"
WRONG_CHANNELS = "Wrong image chanel!"


def light_space_process(space_type, light_scale, length):
    if isinstance(light_scale, (float, int)):
        if space_type == LIGHT_LINEAR:
            return np.linspace(-light_scale, light_scale, length)
        if space_type == LIGHT_LOG:
            if light_scale == 0:
                # A zero scale is a neutral ramp.
                return np.linspace(0.0, 0.0, length)
            if light_scale < -1.0:
                return np.logspace(np.log(1.0 / (-light_scale)), np.log(-light_scale), length)[::-1]
            if light_scale < 0.0:
                return (-1 * np.logspace(np.log(-light_scale), np.log(1.0 / (-light_scale)), length))[::-1]
            if light_scale < 1.0:
                return -1 * np.logspace(np.log(light_scale), np.log(1.0 / light_scale), length)
            return np.logspace(np.log(1.0 / light_scale), np.log(light_scale), length)
        raise Exception(NO_LIGHT_SPACE)
    if isinstance(light_scale, (tuple, list)):
        if len(light_scale) < 2:
            raise Exception(BAD_LENGTH)
        if space_type == LIGHT_LINEAR:
            return np.linspace(light_scale[0], light_scale[1], length)
        if space_type == LIGHT_LOG:
            return np.logspace(light_scale[0], light_scale[1], length)
        raise Exception(NO_LIGHT_SPACE)
    raise Exception(WRONG_SCALE_TYPE)


def _finish(image, shaded, d_type):
    shaded[shaded < 0] = 0
    shaded[shaded > 255] = 255
    result = shaded.astype(d_type)
    if len(image.shape) == 3 and image.shape[2] == 4:
        # The transparency channel comes back as it was.
        result[:, :, 3] = image[:, :, 3]
    return result


class HorizontalLight(object):
    def __init__(self, prob=0.5, space_type=LIGHT_LINEAR, light_scale=50):
        self.prob = prob
        self.space_type = space_type
        self.light_scale = light_scale

    def do(self, image):
        if random.random() < self.prob:
            d_type = image.dtype
            w = image.shape[1]
            x = light_space_process(self.space_type, self.light_scale, w)
            if len(image.shape) == 3:
                weight = np.expand_dims(x, axis=1).repeat(image.shape[2], axis=1)
                shaded = image + weight
            elif len(image.shape) == 2:
                shaded = image + x
            else:
                raise Exception(WRONG_CHANNELS)
            return _finish(image, shaded, d_type)
        return image


class VerticalLight(object):
    def __init__(self, prob=0.5, space_type=LIGHT_LINEAR, light_scale=50):
        self.prob = prob
        self.space_type = space_type
        self.light_scale = light_scale

    def do(self, image):
        if random.random() < self.prob:
            d_type = image.dtype
            h = image.shape[0]
            x = light_space_process(self.space_type, self.light_scale, h)
            if len(image.shape) == 3:
                weight = np.expand_dims(x, axis=1).repeat(image.shape[2], axis=1)
                weight = np.expand_dims(weight, axis=1)
            elif len(image.shape) == 2:
                weight = np.expand_dims(x, axis=1)
            else:
                raise Exception(WRONG_CHANNELS)
            return _finish(image, image + weight, d_type)
        return image


def _scale(image, light_scale, space_type):
    MEAN = int(np.mean(image))
    if light_scale is None and space_type == LIGHT_LINEAR:
        light_scale = random.randint(-1 * MEAN, MEAN)
    if light_scale is None and space_type == LIGHT_LOG:
        light_scale = random.choice([random.random(), -1 * random.random(), random.randint(-1 * MEAN, MEAN)])
    return light_scale


def lateral_shade(image, prob=0.5, light_scale=None, space_type=LIGHT_LINEAR):
    light_scale = _scale(image, light_scale, space_type)
    return HorizontalLight(prob, space_type, light_scale).do(image)


def plumb_shade(image, prob=0.5, light_scale=None, space_type=LIGHT_LINEAR):
    light_scale = _scale(image, light_scale, space_type)
    return VerticalLight(prob, space_type, light_scale).do(image)
