"""Apply the operations to a real photograph and write one picture per family.

    python examples/demo.py [OUT_DIR]

The photograph is matplotlib's Grace Hopper sample; its labels are two
polygons (face and badge) turned into a class mask with ``outline_raster``.
Each family of operations (``examples/families/*.py``) gives a grid of
labelled panels, written as ``OUT_DIR/<family>.png`` (``out/`` by default);
the label outlines are drawn over every panel of the same size as the
photograph, so the effect on the labels can be seen.
"""

import glob
import importlib.util
import os
import sys

import cv2
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib import cbook  # noqa: E402

import tarv  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS = 4


def sample_path(name):
    return str(cbook.get_sample_data(name, asfileobj=False))


def record():
    """The photograph (BGR uint8), its polygons (int32 rows) and class mask (1 face, 2 badge)."""
    image = cv2.imread(sample_path("grace_hopper.jpg"))
    keypoints = np.array([
        [185, 95, 330, 90, 355, 260, 300, 340, 215, 335, 170, 250],  # face
        [330, 450, 400, 440, 410, 500, 340, 510, 330, 450, 330, 450],  # badge
    ], np.int32)
    mask = tarv.outline_raster({"image": image, "keypoints": keypoints}).astype(np.uint8)
    return {"image": image, "mask": mask, "keypoints": keypoints}


def families():
    for path in sorted(glob.glob(os.path.join(HERE, "families", "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location("tarv_demo_" + name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        yield name, module


def show(ax, image, label, outline):
    if image.ndim == 2:
        ax.imshow(image, cmap="gray")
    else:
        ax.imshow(cv2.cvtColor(np.ascontiguousarray(image[:, :, :3]), cv2.COLOR_BGR2RGB))
    for p in outline or ():
        ax.plot(*np.vstack([p, p[:1]]).T, color="lime", linewidth=0.8)
    ax.set_xticks([])
    ax.set_yticks([])
    ax.set_title(label, fontsize=8)


def draw(title, panels, base, path):
    outline = [p.reshape(-1, 2) for p in base["keypoints"]]
    panels = [("original, with its labels", base["image"])] + list(panels)
    rows = (len(panels) + COLUMNS - 1) // COLUMNS
    fig, axes = plt.subplots(rows, COLUMNS, figsize=(3 * COLUMNS, 3.4 * rows), squeeze=False)
    for ax in axes.flat:
        ax.axis("off")
    for ax, (label, image) in zip(axes.flat, panels):
        ax.axis("on")
        same_frame = image.shape[:2] == base["image"].shape[:2]
        show(ax, image, label, outline if same_frame else None)
    fig.suptitle(title)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    base = record()
    for name, module in families():
        path = os.path.join(out_dir, name + ".png")
        draw(module.TITLE, module.panels({k: v.copy() for k, v in base.items()}), base, path)
        print("wrote", path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
