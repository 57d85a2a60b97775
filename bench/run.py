"""Runs every benchmark: python bench/run.py"""

import glob
import os
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import common  # noqa: E402

common.print_versions()
for path in sorted(glob.glob(os.path.join(here, "*.py"))):
    if os.path.basename(path) in ("run.py", "common.py"):
        continue
    print("==", os.path.basename(path))
    runpy.run_path(path, run_name="__main__")
