"""Call overhead of a native module function against a plain Python function.

Prints the ratio Python time / native time for positional and keyword calls,
as the other benchmarks do: above 1.0 the native function is the faster one.
"""

import timeit

import common
from tarv.core.stub_op import stub_op


def stub_op_python(imgs: dict):
    if imgs is not None and type(imgs) is not dict:
        raise TypeError("Argument 'imgs' has incorrect type")
    return imgs


def ratio(stmt_native, stmt_python, env, number=1_000_000, repeat=5):
    native = min(timeit.repeat(stmt_native, globals=env, number=number, repeat=repeat))
    python = min(timeit.repeat(stmt_python, globals=env, number=number, repeat=repeat))
    return python / native, native / number * 1e9, python / number * 1e9


def main():
    env = {"stub_op": stub_op, "stub_op_python": stub_op_python, "d": {"image": None}}
    common.print_versions()
    print("call overhead")
    for label, native, python in [
        ("stub_op positional  f(d)", "stub_op(d)", "stub_op_python(d)"),
        ("stub_op keyword     f(imgs=d)", "stub_op(imgs=d)", "stub_op_python(imgs=d)"),
    ]:
        r, n, p = ratio(native, python, env)
        print("  %-44s %6.2fx   (native %5.0f ns, python %5.0f ns)" % (label, r, n, p))


if __name__ == "__main__":
    main()
