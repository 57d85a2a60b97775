"""Runs a module of the package as the main program, so that its self-test runs:

    python -m tarv tarv.core.dusk_flare      (also tarv.core.dusk_grain, tarv.utils.bell_heatmap)

The module's file is loaded under the name "__main__", as the interpreter
loads a program; importing the module by its dotted name never runs its
self-test.
"""

import importlib.util
import sys


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    spec = importlib.util.find_spec(argv[0])
    if spec is None or spec.origin is None:
        print("no module named %r" % argv[0], file=sys.stderr)
        return 2
    program = importlib.util.spec_from_file_location("__main__", spec.origin)
    module = importlib.util.module_from_spec(program)
    sys.modules["__main__"] = module
    program.loader.exec_module(module)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
