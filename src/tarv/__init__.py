"""Data-augmentation operations for segmentation and detection training data.

Each operation lives in its own native module (``tarv.core.<name>``,
``tarv.utils.<name>``); the operations and the parameter constants are also
reachable here, as ``tarv.backdrop_graft`` or ``tarv.FIT_MIX``.  They are
loaded on first use, so ``import tarv`` itself loads neither NumPy nor cv2.
"""

import importlib

# name -> module that defines it
_FUNCTIONS = {
    "stub_op": "tarv.core.stub_op",
    "outline_raster": "tarv.utils.outline_raster",
    "span_fit": "tarv.utils.span_fit",
    "backdrop_graft": "tarv.core.backdrop_graft",
    "overlay_graft": "tarv.core.overlay_graft",
    "emblem_stamp": "tarv.core.emblem_stamp",
}

_CONSTANTS = (
    "WATERMARK_UPLEFT", "WATERMARK_UP", "WATERMARK_UPRIGHT", "WATERMARK_CENTER",
    "WATERMARK_DOWNLEFT", "WATERMARK_DOWN", "WATERMARK_DOWNRIGHT",
    "WATERMARK_RANDOM_ANCHOR", "WATERMARK_RANDOM_ALL",
    "DELETED_FILL_MEAN", "DELETED_FILL_RANDOM",
    "OCCLUSION_INTER", "OCCLUSION_EDGDE", "OCCLUSION_RANDOM",
    "COPY_INTER", "COPY_MASK_EDGE", "COPY_IMAGE_EDGE", "COPY_RANDOM",
    "FIT_PASTE", "FIT_NORMAL", "FIT_MIX", "FIT_MONO", "FIT_RANDOM",
    "LIGHT_LINEAR", "LIGHT_LOG",
)

__all__ = sorted(_FUNCTIONS) + list(_CONSTANTS)


def __getattr__(name):
    if name in _FUNCTIONS:
        value = getattr(importlib.import_module(_FUNCTIONS[name]), name)
    elif name in _CONSTANTS:
        value = getattr(importlib.import_module("tarv.core.TarV"), name)
    else:
        raise AttributeError("module 'tarv' has no attribute %r" % name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
