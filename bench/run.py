"""Runs every benchmark: python bench/run.py

Prints the versions and the legend once, then each script's table. Each
script, run alone, heads its tables with the legend too; here only the
table's name is kept from those headings (its size, or "call overhead").
"""

import glob
import io
import os
import re
import runpy
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import common  # noqa: E402

# "1920x1080: ratio rendering / native (above 1.0: native is faster)",
# "1920x1080 (above 1.0: native is faster)" -> "1920x1080"
HEADING = re.compile(r"^(\S.*?)(?::\s*ratio .*| \(above 1\.0.*\))$")


class Headings(io.TextIOBase):
    """Standard output that shortens the scripts' table headings, line by line."""

    def __init__(self, out):
        self.out, self.pending = out, ""

    def write(self, text):
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            self.out.write(HEADING.sub(r"\1", line) + "\n")
        self.out.flush()
        return len(text)

    def flush(self):
        if self.pending:
            self.out.write(HEADING.sub(r"\1", self.pending))
            self.pending = ""
        self.out.flush()


def main():
    common.print_versions()
    for path in sorted(glob.glob(os.path.join(here, "*.py"))):
        if os.path.basename(path) in ("run.py", "common.py"):
            continue
        print("==", os.path.basename(path), flush=True)
        stdout, sys.stdout = sys.stdout, Headings(sys.stdout)
        try:
            runpy.run_path(path, run_name="__main__")
        finally:
            sys.stdout.flush()
            sys.stdout = stdout


if __name__ == "__main__":
    main()
