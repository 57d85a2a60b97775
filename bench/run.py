"""Runs every benchmark: python bench/run.py

Prints the versions and the legend once, then each script's tables (the
scripts share one `common` module here, which prints them once per process).
"""

import glob
import os
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import common  # noqa: E402


def main():
    common.print_versions()
    for path in sorted(glob.glob(os.path.join(here, "*.py"))):
        if os.path.basename(path) in ("run.py", "common.py"):
            continue
        print("==", os.path.basename(path), flush=True)
        runpy.run_path(path, run_name="__main__")


if __name__ == "__main__":
    main()
