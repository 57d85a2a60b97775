"""Class-region crops on the photograph: native against NumPy + cv2.

For each crop, label kind and stretch setting both sides run from the same
seeds (so they choose the same classes, polygons and padding), the records
are checked to be equal, and the ratio rendering time / native time is
printed. When the cut is stretched back to full size both sides spend part
of their time in the same cv2.resize calls; the net ratio takes that time
off both sides. Records with polygons also spend time in the same
rasterising (np.zeros and cv2.fillPoly of the chosen rows): a second line
gives the ratio net of both.
"""
import random

import cv2

import common
import render_crops
from tarv.core.multi_region_crop import multi_region_crop
from tarv.core.single_region_crop import single_region_crop
from tarv.utils.tight_crop import tight_crop

KINDS = [("mask", ("mask",)), ("keypoints", ("keypoints",)), ("both", ("mask", "keypoints"))]


def state_key():
    return tuple(random.getstate()[1][:8])


def shared_work(op, base, keys, seeds, stretch, rasterise, **kwargs):
    """A callable that runs, for the seed just set, the work both sides share:
    the resizes of a stretched cut and, with `rasterise`, the polygon grids."""
    cuts, grids = {}, {}
    raster = render_crops.outline_raster
    for s in seeds:
        common.seed_all(s)
        key = state_key()
        calls = []

        def recording(data, kp_index=None, one_class_only=False, calls=calls):
            calls.append((kp_index, one_class_only))
            return raster(data, kp_index, one_class_only)
        render_crops.outline_raster = recording
        try:
            data = op({k: base[k] for k in ("image",) + keys}, constant_size=False, **kwargs)
        finally:
            render_crops.outline_raster = raster
        cuts[key] = (data["image"], data.get("mask"))
        grids[key] = calls
    h, w = base["image"].shape[:2]

    def work():
        key = state_key()
        if stretch:
            image, mask = cuts[key]
            cv2.resize(image, (w, h), interpolation=cv2.INTER_CUBIC)
            if mask is not None:
                cv2.resize(mask, (w, h), interpolation=cv2.INTER_NEAREST)
        if rasterise:
            for kp_index, one_class_only in grids[key]:
                raster(base, kp_index, one_class_only)
    return work


def net_line(label, native, rendering, shared, seeds):
    t_native = common.timed(native, seeds)
    t_render = common.timed(rendering, seeds)
    t_shared = common.timed(shared, seeds)
    print("  %-44s %6.2fx   (net of %.2f ms of resizing and rasterising)" % (
        label, (t_render - t_shared) / max(t_native - t_shared, 1e-9), t_shared * 1e3))


def main():
    common.print_versions()
    seeds = range(10)
    for w, h in common.SIZES:
        base = common.record(w, h)
        print("%dx%d" % (w, h))
        for name, native_op, numpy_op, class_num in [
            ("single_region_crop", single_region_crop, render_crops.single_region_crop, None),
            ("multi_region_crop", multi_region_crop, render_crops.multi_region_crop, None),
        ]:
            for kind, keys in KINDS:
                for stretch in (False, True):
                    kwargs = {"class_num": class_num, "padding": (5, 20)}

                    def record(keys=keys):
                        return {k: base[k] for k in ("image",) + keys}
                    label = "%s %s%s" % (name, kind, " constant_size" if stretch else "")
                    native = lambda: native_op(record(), constant_size=stretch, **kwargs)  # noqa: E731
                    rendering = lambda: numpy_op(record(), constant_size=stretch, **kwargs)  # noqa: E731
                    net = shared_work(numpy_op, base, keys, seeds, stretch, False, **kwargs) if stretch else None
                    common.compare(label, native, rendering, seeds=seeds, net=net)
                    if "keypoints" in keys:
                        net_line("", native, rendering,
                                 shared_work(numpy_op, base, keys, seeds, stretch, True, **kwargs), seeds)
        face = (base["mask"] == 1).astype(base["mask"].dtype)
        grid = render_crops.outline_raster(base, 0, one_class_only=True)
        for label, region in [("uint8 class region", face), ("float64 polygon region", grid)]:
            common.compare("tight_crop %s" % label, lambda: tight_crop(base["image"], region, 10),
                           lambda: render_crops.tight_crop(base["image"], region, 10))


if __name__ == "__main__":
    main()
