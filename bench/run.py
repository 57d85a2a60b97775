"""Runs every benchmark: python bench/run.py"""

import os
import runpy

here = os.path.dirname(os.path.abspath(__file__))
for name in ("call_overhead.py", "grafts.py"):
    print("==", name)
    runpy.run_path(os.path.join(here, name), run_name="__main__")
