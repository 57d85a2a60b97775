"""The README keeps to the package: each of its python blocks runs as it
stands in an empty folder, and it names every module and every public
function and class."""

import importlib
import os
import re
import subprocess
import sys

import pytest

import tarv

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "README.md")


def readme():
    """The README's text, or None where it is not beside the tests."""
    if not os.path.exists(README):
        return None
    with open(README, encoding="utf-8") as f:
        return f.read()


def python_blocks():
    return re.findall(r"^```python\n(.*?)^```", readme() or "", re.S | re.M)


@pytest.mark.parametrize("code", python_blocks(), ids=lambda code: code.strip().splitlines()[-1][:40])
def test_python_block_runs_in_an_empty_folder(code, tmp_path):
    # The folder holding the tarv in use comes first, so that a relative
    # PYTHONPATH (a development build) still finds it from tmp_path.
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(tarv.__file__)))]
        + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    proc = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), capture_output=True,
                          text=True, timeout=120, env=env)
    assert proc.returncode == 0, "stdout:\n%s\nstderr:\n%s" % (proc.stdout, proc.stderr)


def test_readme_has_python_blocks():
    assert len(python_blocks()) >= 3


def test_readme_names_every_module_function_and_class():
    text = readme()
    if text is None:
        pytest.skip("no README.md beside the tests")
    modules = sorted(set(tarv._FUNCTIONS.values()) | {"tarv.core.TarV"})
    missing = [m for m in modules if "`%s`" % m not in text]
    for name in modules:
        module = importlib.import_module(name)
        for attr, value in vars(module).items():
            public = not attr.startswith("_") and type(value).__name__ in ("function", "type")
            if public and getattr(value, "__module__", None) == name and attr not in text:
                missing.append("%s.%s" % (name, attr))
    assert not missing
