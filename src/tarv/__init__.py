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
    "single_region_crop": "tarv.core.single_region_crop",
    "multi_region_crop": "tarv.core.multi_region_crop",
    "tight_crop": "tarv.utils.tight_crop",
    "single_region_erase": "tarv.core.single_region_erase",
    "multi_region_erase": "tarv.core.multi_region_erase",
    "void_paint": "tarv.utils.void_paint",
    "slight_tilt": "tarv.core.slight_tilt",
    "vertex_box": "tarv.utils.vertex_box",
    "blob_bounds": "tarv.utils.blob_bounds",
    "label_scrub": "tarv.core.label_scrub",
    "lateral_shade": "tarv.core.lateral_shade",
    "HorizontalLight": "tarv.core.lateral_shade",
    "plumb_shade": "tarv.core.plumb_shade",
    "VerticalLight": "tarv.core.plumb_shade",
    "light_space_process": "tarv.utils.shade_ramp",
    "generate_noisy": "tarv.core.dusk_flare",
    "create_gaussian_mask": "tarv.core.dusk_flare",
    "dusk_grain_transform": "tarv.core.dusk_grain",
    "hsv_transform": "tarv.core.tint_jitter",
    "cal_sigma": "tarv.utils.bell_heatmap",
    "gaussian": "tarv.utils.bell_heatmap",
    "generate_gaussian_map": "tarv.utils.bell_heatmap",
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
