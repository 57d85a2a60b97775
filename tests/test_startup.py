"""Start-up of the native modules: registration, re-imports, module
attributes and the reports of a failed start-up."""

import builtins
import importlib
import sys
import types

import pytest

from conftest import run_python

FOUNDATION = [
    # dotted name, package, has a docstring
    ("tarv.core.TarV", "tarv.core", False),
    ("tarv.core.stub_op", "tarv.core", True),
    ("tarv.utils.outline_raster", "tarv.utils", True),
    ("tarv.utils.span_fit", "tarv.utils", True),
]
NAMES = [row[0] for row in FOUNDATION]
# The grafts carry the only docstrings with an interactive example so far.
WITH_FUNCTIONS = NAMES[1:] + ["tarv.core.backdrop_graft", "tarv.core.overlay_graft"]

TARV_NAMES = {
    "WATERMARK_UPLEFT", "WATERMARK_UP", "WATERMARK_UPRIGHT", "WATERMARK_CENTER",
    "WATERMARK_DOWNLEFT", "WATERMARK_DOWN", "WATERMARK_DOWNRIGHT",
    "WATERMARK_RANDOM_ANCHOR", "WATERMARK_RANDOM_ALL",
    "DELETED_FILL_MEAN", "DELETED_FILL_RANDOM",
    "OCCLUSION_INTER", "OCCLUSION_EDGDE", "OCCLUSION_RANDOM",
    "COPY_INTER", "COPY_MASK_EDGE", "COPY_IMAGE_EDGE", "COPY_RANDOM",
    "FIT_PASTE", "FIT_NORMAL", "FIT_MIX", "FIT_MONO", "FIT_RANDOM",
    "LIGHT_LINEAR", "LIGHT_LOG",
}


def public_functions(module):
    return {k: v for k, v in vars(module).items()
            if type(v).__name__ == "function" and getattr(v, "__module__", None) == module.__name__}


def body_names(module):
    """The names a module body bound itself (constants and functions)."""
    return [k for k, v in vars(module).items()
            if not k.startswith("_") and not isinstance(v, types.ModuleType)]


@pytest.fixture
def body_probe(request):
    """A loaded module with a marker attribute and every name of its body
    rebound to a sentinel: a body that ran again would overwrite them."""
    module = importlib.import_module(request.param)
    saved = dict(vars(module))
    names = body_names(module)
    module._probe_marker = marker = object()
    for name in names:
        setattr(module, name, marker)
    yield module, names, marker
    vars(module).clear()
    vars(module).update(saved)
    sys.modules[module.__name__] = module


# ---- re-imports -----------------------------------------------------------


@pytest.mark.parametrize("name", NAMES)
def test_second_import_returns_the_loaded_module(name):
    first = importlib.import_module(name)
    assert importlib.import_module(name) is first
    assert sys.modules[name] is first


@pytest.mark.parametrize("body_probe", NAMES, indirect=True)
@pytest.mark.parametrize("how", ["reload", "import after removal"])
def test_module_body_runs_once(body_probe, how):
    module, names, marker = body_probe
    assert names
    if how == "reload":
        again = importlib.reload(module)
    else:
        del sys.modules[module.__name__]
        again = importlib.import_module(module.__name__)
    assert again is module
    assert sys.modules[module.__name__] is module
    assert module._probe_marker is marker
    assert [k for k in names if getattr(module, k) is not marker] == []


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("how", ["reload", "import after removal"])
def test_reimport_keeps_the_function_objects(name, how):
    module = importlib.import_module(name)
    before = dict(vars(module))
    if how == "reload":
        again = importlib.reload(module)
    else:
        del sys.modules[name]
        try:
            again = importlib.import_module(name)
        finally:
            sys.modules[name] = module
    assert again is module
    package = importlib.import_module(name.rpartition(".")[0])
    assert getattr(package, name.rpartition(".")[2]) is module
    # The body's own objects stay; only the import system's bookkeeping
    # (spec, loader, the docstring it sets from the definition) may be renewed.
    kept = [k for k in before if not k.startswith("__")] + ["__test__", "__builtins__"]
    assert [k for k in kept if vars(module)[k] is not before[k]] == []
    assert {k: vars(module)[k] for k in ("__name__", "__package__", "__doc__", "__file__")} == \
        {k: before[k] for k in ("__name__", "__package__", "__doc__", "__file__")}


# ---- module attributes ------------------------------------------------------


@pytest.mark.parametrize("name, package, has_doc", FOUNDATION)
def test_module_attributes(name, package, has_doc):
    module = importlib.import_module(name)
    spec = module.__spec__
    assert module.__name__ == name
    assert module.__package__ == package
    assert module.__file__ == spec.origin
    assert module.__loader__.name == name and module.__loader__.path == spec.origin
    assert not hasattr(module, "__path__")
    assert module.__builtins__ is builtins
    if has_doc:
        assert isinstance(module.__doc__, str) and module.__doc__.strip()
    else:
        assert module.__doc__ is None


@pytest.mark.parametrize("name", NAMES)
def test_test_dict_is_empty_without_interactive_examples(name):
    module = importlib.import_module(name)
    assert type(module.__test__) is dict and module.__test__ == {}
    # stub_op is the one documented function among them.
    docs = [f.__doc__ for f in public_functions(module).values() if f.__doc__]
    assert all(">>>" not in doc for doc in docs)
    assert bool(docs) == (name == "tarv.core.stub_op")


@pytest.mark.parametrize("name", WITH_FUNCTIONS)
def test_test_dict_holds_every_docstring_with_an_example(name):
    module = importlib.import_module(name)
    expected = {
        "%s (line %d)" % (f.__name__, f.__code__.co_firstlineno): f.__doc__
        for f in public_functions(module).values()
        if f.__doc__ and ">>>" in f.__doc__
    }
    assert module.__test__ == expected


# ---- star import ----------------------------------------------------------------


def test_star_import_of_the_constants_binds_exactly_the_25_names():
    import tarv.core.TarV as TarV
    namespace = {}
    exec("from tarv.core.TarV import *", namespace)
    namespace.pop("__builtins__")
    assert set(namespace) == TARV_NAMES
    assert all(namespace[k] is getattr(TarV, k) for k in namespace)


@pytest.mark.parametrize("name", ["tarv.core.backdrop_graft", "tarv.core.overlay_graft"])
def test_star_importing_modules_share_the_constant_objects(name):
    import tarv.core.TarV as TarV
    module = importlib.import_module(name)
    assert [k for k in TARV_NAMES if getattr(module, k) is not getattr(TarV, k)] == []


# ---- in fresh interpreters --------------------------------------------------------


def test_no_version_warning_on_the_host_it_was_built_for():
    result = run_python("""
        import json, warnings
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import tarv.core.TarV, tarv.core.stub_op, tarv.utils.outline_raster, tarv.utils.span_fit
        print(json.dumps([str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]))
    """, "-W", "error::RuntimeWarning")
    assert result == []


def test_lazy_package_and_constants_load_neither_numpy_nor_cv2():
    result = run_python("""
        import json, sys
        loaded = lambda: sorted(m for m in ("numpy", "cv2") if m in sys.modules)
        out = {}
        import tarv
        out["import tarv"] = loaded()
        import tarv.core.TarV
        out["import TarV"] = loaded()
        out["FIT_MIX"] = tarv.FIT_MIX
        out["FIT_MIX is TarV's"] = tarv.FIT_MIX is tarv.core.TarV.FIT_MIX
        record = {"image": None}
        out["stub_op"] = tarv.stub_op(record) is record
        out["stub_op is the module's"] = tarv.stub_op is sys.modules["tarv.core.stub_op"].stub_op
        out["after stub_op"] = loaded()
        out["outline_raster"] = tarv.outline_raster.__module__
        out["after outline_raster"] = loaded()
        try:
            tarv.no_such_name
        except AttributeError:
            out["unknown name"] = "AttributeError"
        print(json.dumps(out))
    """)
    assert result == {
        "import tarv": [], "import TarV": [], "FIT_MIX": 3, "FIT_MIX is TarV's": True,
        "stub_op": True, "stub_op is the module's": True, "after stub_op": [],
        "outline_raster": "tarv.utils.outline_raster", "after outline_raster": ["cv2", "numpy"],
        "unknown name": "AttributeError",
    }


# Each case blocks one outside package while a helper loads, then unblocks it.
BLOCKED_IMPORTS = [
    ("tarv.utils.outline_raster", "numpy", 1),
    ("tarv.utils.outline_raster", "cv2", 2),
    ("tarv.utils.span_fit", "numpy", 1),
    ("tarv.utils.span_fit", "cv2", 2),
]


@pytest.fixture(scope="module")
def blocked_import_reports():
    # A module loads at most once per process, so every blocked case of a
    # module runs before its one successful load.
    return run_python("""
        import importlib, importlib.util, json, sys, traceback
        import tarv.utils
        cases = CASES
        reports = {}
        for name in dict.fromkeys(case[0] for case in cases):
            failed_objects = []
            for _, blocked, _ in (case for case in cases if case[0] == name):
                real = sys.modules.pop(blocked, None)
                sys.modules[blocked] = None
                report = {}
                try:
                    importlib.import_module(name)
                    report["error"] = None
                except ImportError as e:
                    last = traceback.extract_tb(e.__traceback__)[-1]
                    report["error"] = type(e).__name__
                    report["message"] = str(e)
                    report["last entry"] = [last.name, last.lineno, last.filename]
                report["in sys.modules"] = name in sys.modules
                report["package attribute"] = hasattr(tarv.utils, name.rpartition(".")[2])
                report["numpy loaded"] = sys.modules.get("numpy") is not None
                # A start-up given a module object of its own, failing the same way.
                spec = importlib.util.find_spec(name)
                failed = importlib.util.module_from_spec(spec)
                try:
                    spec.loader.exec_module(failed)
                    report["own object fails"] = False
                except ImportError:
                    report["own object fails"] = True
                failed_objects.append(failed)
                sys.modules.pop(name, None)
                del sys.modules[blocked]
                if real is not None:
                    sys.modules[blocked] = real
                reports["%s/%s" % (name, blocked)] = report
            module = importlib.import_module(name)
            fn = getattr(module, name.rpartition(".")[2])
            for _, blocked, _ in (case for case in cases if case[0] == name):
                reports["%s/%s" % (name, blocked)]["later import"] = [
                    all(module is not f for f in failed_objects),
                    sys.modules[name] is module,
                    fn.__module__,
                ]
        print(json.dumps(reports))
    """.replace("CASES", repr(BLOCKED_IMPORTS)))


@pytest.mark.parametrize("name, blocked, line", BLOCKED_IMPORTS)
def test_failed_import_of_an_outside_package(blocked_import_reports, name, blocked, line):
    report = blocked_import_reports["%s/%s" % (name, blocked)]
    assert report["error"] == "ModuleNotFoundError"
    assert blocked in report["message"]
    assert report["last entry"] == ["init " + name, line, name.replace(".", "/") + ".py"]
    assert not report["in sys.modules"]
    assert not report["package attribute"]
    # Packages the body imported before the failing line stay loaded.
    assert report["numpy loaded"] == (blocked != "numpy")
    assert report["own object fails"]
    # A later import starts over with a new module object.
    assert report["later import"] == [True, True, name]


def test_missing_builtin_fails_at_its_first_use_before_the_body_runs():
    result = run_python("""
        import builtins, json, sys, traceback
        import linecache, tokenize  # the traceback's source lookup, loaded while the builtins are whole
        import tarv.utils
        saved = builtins.enumerate
        del builtins.enumerate
        out = {}
        try:
            import tarv.utils.outline_raster
        except NameError as e:
            last = traceback.extract_tb(e.__traceback__)[-1]
            out["error"] = [type(e).__name__, str(e), last.name, last.lineno, last.filename]
        out["numpy loaded"] = "numpy" in sys.modules
        out["registered"] = "tarv.utils.outline_raster" in sys.modules
        builtins.enumerate = saved
        from tarv.utils.outline_raster import outline_raster
        import numpy as np
        # The all-polygons walk is where enumerate is first used.
        try:
            outline_raster({"image": np.zeros((2, 2))})
        except KeyError as e:
            out["walk line"] = traceback.extract_tb(e.__traceback__)[-1].lineno
        print(json.dumps(out))
    """)
    name, message, entry, line, filename = result["error"]
    assert (name, message) == ("NameError", "name 'enumerate' is not defined")
    assert (entry, filename) == ("init tarv.utils.outline_raster", "tarv/utils/outline_raster.py")
    assert line == result["walk line"]
    assert not result["numpy loaded"]
    assert not result["registered"]


def test_registration_reinitialisation_and_second_interpreter():
    result = run_python("""
        import importlib.util, json, sys
        import tarv.core
        out = {}
        origin = importlib.util.find_spec("tarv.core.stub_op").origin
        # Loaded under another spec name, with the same short name.
        spec = importlib.util.spec_from_file_location("elsewhere.stub_op", origin)
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        out["two create steps, two objects"] = first is not second
        spec.loader.exec_module(first)
        out["__name__"] = first.__name__
        out["registered under its dotted name"] = sys.modules.get("tarv.core.stub_op") is first
        out["spec name not registered"] = "elsewhere.stub_op" not in sys.modules
        import tarv.core.stub_op
        out["import finds it"] = sys.modules["tarv.core.stub_op"] is first
        try:
            spec.loader.exec_module(second)
        except RuntimeError as e:
            out["reinit"] = str(e)
        out["first still works"] = first.stub_op({"a": 1}) == {"a": 1}
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:  # Python 3.13 renamed it; its legacy set-up shares the builtins
            import _interpreters as interpreters
            sub = interpreters.create("legacy")
        else:
            # 3.12 makes an isolated interpreter by default, which refuses every module
            # that does not declare support for one before the module itself is asked:
            # the legacy set-up lets the module's own check run, as 3.8 to 3.11 do.
            sub = interpreters.create(isolated=False) if sys.version_info >= (3, 12) \
                else interpreters.create()
        try:
            failure = interpreters.run_string(sub, "import tarv.core.stub_op")
            text = "%s: %s" % (failure.type.__name__, failure.msg) if failure else ""
        except Exception as e:  # Python 3.8 to 3.12 raise the sub-interpreter's error here
            text = str(e)
        out["sub-interpreter"] = ("ImportError" in text
                                  and "Interpreter change detected - this module can only be "
                                      "loaded into one interpreter per process." in text)
        out["still usable here"] = sys.modules["tarv.core.stub_op"].stub_op(None) is None
        print(json.dumps(out))
    """)
    assert result == {
        "two create steps, two objects": True,
        "__name__": "elsewhere.stub_op",
        "registered under its dotted name": True,
        "spec name not registered": True,
        "import finds it": True,
        "reinit": "Module 'stub_op' has already been imported. Re-initialisation is not supported.",
        "first still works": True,
        "sub-interpreter": True,
        "still usable here": True,
    }
