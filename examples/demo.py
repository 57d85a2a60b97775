"""Apply the operations to a real photograph and write one picture per family.

    python examples/demo.py [OUT_DIR]

The photograph is matplotlib's Grace Hopper sample. Its labels are three
polygons (row 0 the face, row 1 the name badge, row 2 the ribbon bar) and the
class mask that ``outline_raster`` makes of them (class 1 the face, 2 the
badge, 3 the ribbons, 0 the background).

Each family of operations (``examples/families/*.py``) gives a grid of panels,
written as ``OUT_DIR/<family>.png`` (``out/`` by default). Every panel is a
record: its image with the labels that go with it, drawn over it: the class
mask as a tint, the polygons as outlines and any "bbox" as dashed boxes with
their "bbox_index" (panels of image-only operations draw the mask as dotted
outlines, so that the pixels stay in view). For a label-aware operation
these are the labels the operation returned; an image-only operation leaves
the labels as they were, so its panels carry the photograph's own labels.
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
from matplotlib.patches import Rectangle  # noqa: E402

import tarv  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "families"))  # the families' shared helpers
from _shared import sample_path  # noqa: E402

COLUMNS = 4
NAMES = ("face", "badge", "ribbons")
# One colour per object: polygon row i and mask class i + 1 (RGB, 0..1).
COLOURS = np.array([(0.1, 0.95, 0.1), (1.0, 0.85, 0.0), (1.0, 0.2, 0.9), (0.2, 0.8, 1.0)])
STRAY = (1.0, 0.3, 0.2)  # mask values that name no object


def record():
    """The photograph (BGR uint8), its polygons (int32, one row of 8 points
    each) and their class mask (uint8: 1 face, 2 badge, 3 ribbons)."""
    image = cv2.imread(sample_path("grace_hopper.jpg"))
    keypoints = np.array([
        [190, 148, 335, 146, 358, 205, 345, 278, 300, 322, 255, 334, 210, 315, 170, 225],  # face
        [80, 484, 118, 485, 152, 487, 166, 503, 166, 514, 122, 514, 80, 512, 79, 498],  # name badge
        [365, 489, 409, 489, 409, 502, 454, 502, 452, 527, 322, 527, 344, 503, 365, 503],  # ribbons
    ], np.int32)
    mask = tarv.outline_raster({"image": image, "keypoints": keypoints}).astype(np.uint8)
    return {"image": image, "mask": mask, "keypoints": keypoints}


def families():
    for path in sorted(glob.glob(os.path.join(HERE, "families", "[!_]*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        spec = importlib.util.spec_from_file_location("tarv_demo_" + name, path)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        yield name, module


def show_image(ax, image):
    image = np.asarray(image)
    if image.ndim == 2 and image.dtype.kind == "f":
        ax.imshow(image, cmap="jet", vmin=0, vmax=1)
    elif image.ndim == 2:
        ax.imshow(image, cmap="gray", vmin=0, vmax=255)
    else:
        ax.imshow(cv2.cvtColor(np.ascontiguousarray(image[:, :, :3]), cv2.COLOR_BGR2RGB))


def show_mask(ax, mask, classes, bg):
    """The class mask as a tint: each class in its object's colour, values that
    name no object in red, the background clear."""
    mask = np.asarray(mask)
    tint = np.zeros(mask.shape + (4,))
    for value in np.unique(mask):
        if value == bg:
            continue
        colour = COLOURS[classes[value]] if value in classes else STRAY
        tint[mask == value] = tuple(colour) + (0.3,)
    ax.imshow(tint, interpolation="nearest")


def show_edges(ax, mask, classes, bg):
    """The class mask as the outlines of its classes, dotted, so that the
    pixels under it stay in view."""
    mask = np.asarray(mask)
    for value in np.unique(mask):
        if value != bg:
            colour = COLOURS[classes[value]] if value in classes else STRAY
            ax.contour(mask == value, levels=[0.5], colors=[colour], linewidths=1.0, linestyles="dotted")


def show_panel(ax, label, panel):
    """One record: its image, then its own mask, polygons and boxes."""
    show_image(ax, panel["image"])
    classes = panel.get("classes", {k + 1: k for k in range(len(NAMES))})
    if "mask" in panel and panel.get("mask_as") == "edges":
        show_edges(ax, panel["mask"], classes, panel.get("bg_mask", 0))
    elif "mask" in panel:
        show_mask(ax, panel["mask"], classes, panel.get("bg_mask", 0))
    if "keypoints" in panel:
        rows = panel.get("rows", range(len(panel["keypoints"])))
        for row, points in zip(rows, np.asarray(panel["keypoints"]).reshape(len(panel["keypoints"]), -1)):
            xy = points.reshape(-1, 2)
            ax.plot(*np.vstack([xy, xy[:1]]).T, color=COLOURS[row % len(COLOURS)], linewidth=1.4)
    if "bbox" in panel:
        index = panel.get("bbox_index", [None] * len(panel["bbox"]))
        for (x0, y0, x1, y1), i in zip(np.asarray(panel["bbox"]).reshape(-1, 4), index):
            ax.add_patch(Rectangle((x0, y0), x1 - x0, y1 - y0, fill=False, edgecolor="white",
                                   linestyle="--", linewidth=1.0))
            if i is not None:
                ax.text(x0, y0 - 3, str(i), color="white", fontsize=7, va="bottom",
                        bbox=dict(facecolor="black", alpha=0.6, pad=1, linewidth=0))
    h, w = np.asarray(panel["image"]).shape[:2]
    x0, y0, x1, y1 = panel.get("zoom", (0, 0, w, h))
    ax.set_xlim(x0 - 0.5, x1 - 0.5)
    ax.set_ylim(y1 - 0.5, y0 - 0.5)
    ax.set_xticks([])
    ax.set_yticks([])
    ax.set_title(label, fontsize=8)


def draw(title, panels, base, path):
    panels = [("the record: photograph, mask\n(tint) and polygons (lines)", base)] + list(panels)
    rows = (len(panels) + COLUMNS - 1) // COLUMNS
    fig, axes = plt.subplots(rows, COLUMNS, figsize=(3.2 * COLUMNS, 3.6 * rows), squeeze=False)
    for ax in axes.flat:
        ax.axis("off")
    for ax, (label, panel) in zip(axes.flat, panels):
        ax.axis("on")
        show_panel(ax, label, panel)
    fig.suptitle(title)
    fig.tight_layout(rect=(0, 0, 1, 0.985))
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    base = record()
    for name, module in families():
        path = os.path.join(out_dir, name + ".png")
        # Each family gets its own copies: several operations write into the
        # arrays they are given.
        draw(module.TITLE, module.panels({k: v.copy() for k, v in base.items()}), base, path)
        print("wrote", path)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "out")
