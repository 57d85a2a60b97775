"""Apply the operations to a real photograph and write one labelled picture grid.

    python examples/demo.py [out.png]

The photograph is matplotlib's Grace Hopper sample; its labels are two
polygons (face and badge) turned into a class mask with ``outline_raster``.
Each row is one operation and setting, each column a fit method; the label
outlines are drawn in every cell so the effect on the labels can be seen.
"""

import os
import random
import sys

import cv2
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import cbook  # noqa: E402

import tarv  # noqa: E402

FIT_METHODS = [("FIT_PASTE", tarv.FIT_PASTE), ("FIT_NORMAL", tarv.FIT_NORMAL),
               ("FIT_MIX", tarv.FIT_MIX), ("FIT_MONO", tarv.FIT_MONO)]


def sample_path(name):
    return str(cbook.get_sample_data(name, asfileobj=False))


def record():
    image = cv2.imread(sample_path("grace_hopper.jpg"))
    keypoints = np.array([
        [185, 95, 330, 90, 355, 260, 300, 340, 215, 335, 170, 250],  # face
        [330, 450, 400, 440, 410, 500, 340, 510, 330, 450, 330, 450],  # badge
    ], np.int32)
    mask = tarv.outline_raster({"image": image, "keypoints": keypoints}).astype(np.uint8)
    return {"image": image, "mask": mask, "keypoints": keypoints}


def rows(base):
    texture = sample_path("Minduka_Present_Blue_Pack.png")
    watermark = sample_path("logo2.png")
    for name in ["COPY_INTER", "COPY_MASK_EDGE", "COPY_IMAGE_EDGE", "COPY_RANDOM"]:
        source = texture if name == "COPY_RANDOM" else None
        label = "backdrop_graft\n%s%s" % (name, "\n(texture file)" if source else "")
        yield label, lambda fit, name=name, source=source: tarv.backdrop_graft(
            dict(base), prob=1.0, cover_position=getattr(tarv, name), fit_method=fit,
            image_source=source, size_ratio=(0.3, 0.5))["image"]
    for name in ["OCCLUSION_INTER", "OCCLUSION_EDGDE", "OCCLUSION_RANDOM"]:
        source = texture if name == "OCCLUSION_INTER" else None
        label = "overlay_graft\n%s%s" % (name, "\n(texture file)" if source else "")
        yield label, lambda fit, name=name, source=source: tarv.overlay_graft(
            dict(base), prob=1.0, cover_position=getattr(tarv, name), fit_method=fit,
            image_source=source, size_ratio=(0.2, 0.35))["image"]
    for name, thresh in [("WATERMARK_UPLEFT", None), ("WATERMARK_CENTER", None),
                         ("WATERMARK_DOWNRIGHT", 200), ("WATERMARK_RANDOM_ALL", None)]:
        label = "emblem_stamp\n%s%s" % (name, "\nthresh=%d" % thresh if thresh else "")
        yield label, lambda fit, name=name, thresh=thresh: tarv.emblem_stamp(
            base["image"].copy(), watermark, getattr(tarv, name), fit, 1.0, (0.4, 0.6), thresh)


def main(out_path):
    random.seed(7)
    np.random.seed(7)
    base = record()
    grid = list(rows(base))
    fig, axes = plt.subplots(len(grid) + 1, len(FIT_METHODS), figsize=(3 * len(FIT_METHODS), 3.3 * (len(grid) + 1)))
    outline = [p.reshape(-1, 2) for p in base["keypoints"]]

    def show(ax, image, title=None):
        ax.imshow(cv2.cvtColor(image, cv2.COLOR_BGR2RGB))
        for p in outline:
            ax.plot(*np.vstack([p, p[:1]]).T, color="lime", linewidth=0.8)
        ax.set_xticks([])
        ax.set_yticks([])
        if title:
            ax.set_title(title, fontsize=9)

    show(axes[0][0], base["image"], "original, with its labels")
    for ax in axes[0][1:]:
        ax.axis("off")
    for r, (label, apply) in enumerate(grid, start=1):
        axes[r][0].set_ylabel(label, fontsize=8)
        for col, (fit_name, fit) in enumerate(FIT_METHODS):
            show(axes[r][col], apply(fit), fit_name if r == 1 else None)
    fig.tight_layout()
    os.makedirs(os.path.dirname(os.path.abspath(out_path)), exist_ok=True)
    fig.savefig(out_path, dpi=80)
    print("wrote", out_path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join("out", "demo.png"))
