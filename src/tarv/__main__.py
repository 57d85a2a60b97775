"""Runs a module's self-test as the main program:

    python -m tarv tarv.core.dusk_flare      (also tarv.core.dusk_grain, tarv.utils.bell_heatmap)

The module's file is loaded under the name "__main__", as the interpreter
loads a program; importing the module by its dotted name never runs its
self-test.
"""

import importlib.util
import sys

SELF_TESTS = ("tarv.core.dusk_flare", "tarv.core.dusk_grain", "tarv.utils.bell_heatmap")


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    name = argv[0]
    spec = importlib.util.find_spec(name) if name in SELF_TESTS else None
    if spec is None or spec.origin is None:
        print("%s has no self-test; these modules have one: %s" % (name, ", ".join(SELF_TESTS)),
              file=sys.stderr)
        return 2
    program = importlib.util.spec_from_file_location("__main__", spec.origin)
    module = importlib.util.module_from_spec(program)
    sys.modules["__main__"] = module
    program.loader.exec_module(module)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
