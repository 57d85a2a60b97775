"""Argument binding of the package's functions: count and keyword errors,
the exact-type test, function attributes and the traceback entries of a
failing call."""

import collections
import inspect
import pickle
import random

import numpy as np
import pytest

import tarv.core.stub_op as stub_module
import tarv.utils.outline_raster as outline_module
import tarv.utils.span_fit as span_module
from conftest import package_entries, tb_entries
from tarv.core.stub_op import stub_op
from tarv.utils.outline_raster import outline_raster
from tarv.utils.span_fit import span_fit

IMAGE = np.zeros((20, 30, 3), np.uint8)
PICTURE = np.zeros((4, 8, 3), np.uint8)
RECORD = {"image": IMAGE, "keypoints": np.array([[1, 1, 6, 1, 6, 6]], np.int32)}

# function, (traceback name, definition line, source path)
ENTRY = {
    stub_op: ("tarv.core.stub_op.stub_op", 9, "tarv/core/stub_op.py"),
    outline_raster: ("tarv.utils.outline_raster.outline_raster", 13, "tarv/utils/outline_raster.py"),
    span_fit: ("tarv.utils.span_fit.span_fit", 13, "tarv/utils/span_fit.py"),
}


def _grafts():
    from tarv.core.backdrop_graft import backdrop_graft
    from tarv.core.overlay_graft import overlay_graft
    return backdrop_graft, overlay_graft


def raised(fn, args, kwargs, kind=TypeError):
    with pytest.raises(kind) as info:
        fn(*args, **kwargs)
    return info.value


# ---- count errors -------------------------------------------------------------

COUNT_ERRORS = [
    # function, positional, keywords, message
    (stub_op, (), {}, "stub_op() takes exactly 1 positional argument (0 given)"),
    (stub_op, ({}, {}), {}, "stub_op() takes exactly 1 positional argument (2 given)"),
    # The required parameter is looked up before unknown keywords are judged.
    (stub_op, (), {"data": {}}, "stub_op() takes exactly 1 positional argument (0 given)"),
    (stub_op, ({}, {}), {"imgs": {}}, "stub_op() takes exactly 1 positional argument (2 given)"),
    (outline_raster, (), {}, "outline_raster() takes at least 1 positional argument (0 given)"),
    (outline_raster, (), {"kp_index": 0, "one_class_only": True},
     "outline_raster() takes at least 1 positional argument (0 given)"),
    (outline_raster, (RECORD, 0, True, 4), {},
     "outline_raster() takes at most 3 positional arguments (4 given)"),
    (outline_raster, (RECORD, 0, True, 4), {"bogus": 1},
     "outline_raster() takes at most 3 positional arguments (4 given)"),
    (span_fit, (IMAGE,), {"size_ratio": (0.1, 0.2)},
     "span_fit() takes exactly 3 positional arguments (1 given)"),
    (span_fit, (), {"image": IMAGE, "size_ratio": (0.1, 0.2)},
     "span_fit() takes exactly 3 positional arguments (1 given)"),
    (span_fit, (), {"image2": PICTURE, "size_ratio": (0.1, 0.2)},
     "span_fit() takes exactly 3 positional arguments (0 given)"),
    (span_fit, (IMAGE, PICTURE), {}, "span_fit() takes exactly 3 positional arguments (2 given)"),
    (span_fit, (IMAGE, PICTURE, (0.1, 0.2), 4), {},
     "span_fit() takes exactly 3 positional arguments (4 given)"),
]


@pytest.mark.parametrize("fn, args, kwargs, message", COUNT_ERRORS,
                         ids=[m.split("(", 1)[0] + "-" + m.rsplit("(", 1)[1].rstrip(")")
                              + "-kw" * bool(kw) for _, _, kw, m in COUNT_ERRORS])
def test_count_error(fn, args, kwargs, message):
    error = raised(fn, args, kwargs)
    assert str(error) == message
    assert tb_entries(error)[-1] == ENTRY[fn]
    assert package_entries(error) == [ENTRY[fn]]


# ---- keyword errors -------------------------------------------------------------

KEYWORD_ERRORS = [
    (stub_op, ({},), {"imgs": {}}, "stub_op() got multiple values for keyword argument 'imgs'"),
    (stub_op, ({},), {"foo": 1}, "stub_op() got an unexpected keyword argument 'foo'"),
    # The keywords are judged in the order given; the first bad one is named.
    (stub_op, ({},), {"foo": 1, "imgs": {}}, "stub_op() got an unexpected keyword argument 'foo'"),
    (stub_op, ({},), {"imgs": {}, "foo": 1},
     "stub_op() got multiple values for keyword argument 'imgs'"),
    (outline_raster, (RECORD,), {"data": RECORD},
     "outline_raster() got multiple values for keyword argument 'data'"),
    (outline_raster, (RECORD, None), {"one_class_only": True, "kp_index": 0},
     "outline_raster() got multiple values for keyword argument 'kp_index'"),
    (outline_raster, (RECORD,), {"one_class_only": True, "bogus": 1},
     "outline_raster() got an unexpected keyword argument 'bogus'"),
    (span_fit, (IMAGE, PICTURE, (0.1, 0.2)), {"image": IMAGE},
     "span_fit() got multiple values for keyword argument 'image'"),
    # Every required parameter given, one keyword naming none.
    (span_fit, (), {"image": IMAGE, "image2": PICTURE, "size_ratio": (0.1, 0.2), "ratio": 1},
     "span_fit() got an unexpected keyword argument 'ratio'"),
]


@pytest.mark.parametrize("fn, args, kwargs, message", KEYWORD_ERRORS)
def test_keyword_error(fn, args, kwargs, message, seeded):
    state = random.getstate()
    error = raised(fn, args, kwargs)
    assert str(error) == message
    assert tb_entries(error)[-1] == ENTRY[fn]
    assert package_entries(error) == [ENTRY[fn]]
    assert random.getstate() == state  # the body never ran


def test_binding_error_comes_before_the_type_test():
    error = raised(stub_op, ([],), {"foo": 1})
    assert str(error) == "stub_op() got an unexpected keyword argument 'foo'"


# ---- successful binding ---------------------------------------------------------


@pytest.mark.parametrize("record", [
    {},
    {"image": IMAGE, "mask": np.zeros((20, 30), np.uint8), "keypoints": RECORD["keypoints"]},
    {"other": [1, 2]},  # no label key: the template checks none
])
def test_stub_op_returns_its_record_untouched(record):
    before = dict(record)
    assert stub_op(record) is record
    assert record == before and all(record[k] is before[k] for k in before)


def test_every_parameter_binds_by_keyword_in_any_order():
    record = {"image": IMAGE}
    assert stub_op(imgs=record) is record
    # Keys made at run time bind by equal text, not by identity.
    assert stub_op(**{"".join(["im", "gs"]): record}) is record

    by_position = outline_raster(RECORD, 0, True)
    for kwargs in ({"one_class_only": True, "kp_index": 0, "data": RECORD},
                   {"kp_index": 0, "one_class_only": True}):
        args = () if "data" in kwargs else (RECORD,)
        np.testing.assert_array_equal(outline_raster(*args, **kwargs), by_position)


def test_span_fit_by_keyword_draws_as_by_position(seeded):
    random.seed(7)
    by_position = span_fit(IMAGE, PICTURE, (0.2, 0.9))
    random.seed(7)
    by_keyword = span_fit(size_ratio=(0.2, 0.9), image2=PICTURE, image=IMAGE)
    assert by_position[1:] == by_keyword[1:]
    np.testing.assert_array_equal(by_position[0], by_keyword[0])


def test_defaults_fill_the_missing_optional_parameters():
    kp = np.array([[0, 0, 9, 0, 9, 9], [2, 2, 12, 2, 12, 12]], np.int32)
    record = {"image": IMAGE, "keypoints": kp}
    np.testing.assert_array_equal(outline_raster(record), outline_raster(record, None, False))
    np.testing.assert_array_equal(outline_raster(record, one_class_only=True),
                                  outline_raster(record, None, True))


# ---- the exact-type test ----------------------------------------------------------


class RecordDict(dict):
    pass


TYPE_ERRORS = [
    (stub_op, [], "Argument 'imgs' has incorrect type (expected dict, got list)"),
    (stub_op, collections.OrderedDict(),
     "Argument 'imgs' has incorrect type (expected dict, got collections.OrderedDict)"),
    (stub_op, RecordDict(), "Argument 'imgs' has incorrect type (expected dict, got RecordDict)"),
    (stub_op, (("image", IMAGE),), "Argument 'imgs' has incorrect type (expected dict, got tuple)"),
    (outline_raster, collections.OrderedDict(RECORD),
     "Argument 'data' has incorrect type (expected dict, got collections.OrderedDict)"),
    (outline_raster, [RECORD], "Argument 'data' has incorrect type (expected dict, got list)"),
]


@pytest.mark.parametrize("fn, value, message", TYPE_ERRORS)
@pytest.mark.parametrize("by_keyword", [False, True])
def test_type_test_refuses_other_types_without_a_traceback_entry(fn, value, message, by_keyword):
    name = "imgs" if fn is stub_op else "data"
    error = raised(fn, () if by_keyword else (value,), {name: value} if by_keyword else {})
    assert str(error) == message
    assert package_entries(error) == []
    assert tb_entries(error)[-1][2] == __file__


def test_none_passes_the_type_test():
    assert stub_op(None) is None
    assert stub_op(imgs=None) is None
    # outline_raster's body then fails on the first read of "image".
    error = raised(outline_raster, (None,), {})
    assert str(error) == "'NoneType' object is not subscriptable"
    assert [e[0] for e in package_entries(error)] == [ENTRY[outline_raster][0]]


@pytest.mark.parametrize("kp_index, one_class_only", [
    ("text", b"bytes"), (1.5, None), (np.int64(0), np.bool_(True)),
])
def test_undeclared_parameters_accept_any_value(kp_index, one_class_only):
    record = {"image": IMAGE, "keypoints": np.zeros((0, 6), np.int32)}
    assert outline_raster(record, kp_index, one_class_only).shape == IMAGE.shape[:2]


# ---- errors escaping a body ---------------------------------------------------------


@pytest.mark.parametrize("fn, args, kind", [
    (outline_raster, ({"image": IMAGE},), KeyError),
    (outline_raster, ({"image": IMAGE, "keypoints": np.zeros((1, 3), np.int32)},), ValueError),
    (span_fit, (IMAGE, np.zeros((2, 2, 2, 2)), (0.1, 0.2)), ValueError),
    (span_fit, (IMAGE, PICTURE, (0.9, 0.1)), ValueError),
])
def test_error_escaping_a_body_carries_one_entry_of_the_function(fn, args, kind, seeded):
    error = raised(fn, args, {}, kind)
    name, _, path = ENTRY[fn]
    entries = package_entries(error)
    assert [(e[0], e[2]) for e in entries] == [(name, path)]
    assert entries[0][1] >= ENTRY[fn][1]  # a line of the body, not before the definition


# ---- function attributes --------------------------------------------------------------

ATTRIBUTES = [
    # function, module, defaults, annotations, parameters, signature
    (stub_op, stub_module, None, {"imgs": "dict"}, ("imgs",), "(imgs: 'dict')"),
    (outline_raster, outline_module, (None, False),
     {"data": "dict", "kp_index": "int or list or None", "one_class_only": "bool"},
     ("data", "kp_index", "one_class_only"),
     "(data: 'dict', kp_index: 'int or list or None' = None, one_class_only: 'bool' = False)"),
    (span_fit, span_module, None, {"image2": np.ndarray}, ("image", "image2", "size_ratio"),
     "(image, image2: numpy.ndarray, size_ratio)"),
]


@pytest.mark.parametrize("fn, module, defaults, annotations, params, signature", ATTRIBUTES,
                         ids=[row[0].__name__ for row in ATTRIBUTES])
def test_function_attributes(fn, module, defaults, annotations, params, signature):
    name = fn.__name__
    assert name == module.__name__.rpartition(".")[2]
    assert fn.__qualname__ == name
    assert fn.__module__ == module.__name__
    assert fn.__defaults__ == defaults
    assert fn.__defaults__ is fn.__defaults__
    assert fn.__kwdefaults__ is None
    assert fn.__annotations__ == annotations
    assert fn.__annotations__ is fn.__annotations__
    assert fn.__globals__ is vars(module)
    assert fn.__closure__ is None
    assert fn.__dict__ == {} and type(fn.__dict__) is dict
    code = fn.__code__
    assert code.co_name == name
    assert code.co_argcount == len(params)
    assert code.co_kwonlyargcount == 0
    assert code.co_varnames[:len(params)] == params
    assert code.co_filename == ENTRY[fn][2]
    assert code.co_firstlineno == ENTRY[fn][1]
    assert str(inspect.signature(fn)) == signature


def test_docstrings():
    assert outline_raster.__doc__ is None and span_fit.__doc__ is None
    doc = stub_op.__doc__
    assert all(word in doc for word in ("imgs", "dict", '"image"', '"mask"', '"keypoints"'))


@pytest.mark.parametrize("fn", [stub_op, outline_raster, span_fit], ids=lambda f: f.__name__)
@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_functions_pickle_by_reference(fn, protocol):
    assert pickle.loads(pickle.dumps(fn, protocol)) is fn


# ---- the grafts' binding ----------------------------------------------------------------


def test_graft_count_and_keyword_errors():
    backdrop_graft, _ = _grafts()
    entry = ("tarv.core.backdrop_graft.backdrop_graft", 20, "tarv/core/backdrop_graft.py")
    for args, kwargs, message in [
        ((), {}, "backdrop_graft() takes at least 1 positional argument (0 given)"),
        ((), {"prob": 0.5}, "backdrop_graft() takes at least 1 positional argument (0 given)"),
        (tuple(range(8)), {}, "backdrop_graft() takes at most 7 positional arguments (8 given)"),
        (({}, 0.5), {"prob": 1.0}, "backdrop_graft() got multiple values for keyword argument 'prob'"),
    ]:
        error = raised(backdrop_graft, args, kwargs)
        assert str(error) == message
        assert package_entries(error) == [entry]


def test_graft_defaults_hold_the_constants_bound_at_load(monkeypatch):
    import tarv.core.TarV as TarV
    backdrop_graft, overlay_graft = _grafts()
    assert backdrop_graft.__defaults__ == (0.5, 1, 2, None, 0, (0.15625, 0.84375))
    assert overlay_graft.__defaults__ == (0.5, 2, 2, None, 0, (0.03125, 0.15625))
    assert backdrop_graft.__defaults__ is backdrop_graft.__defaults__
    assert backdrop_graft.__defaults__[1] is TarV.COPY_INTER
    assert overlay_graft.__defaults__[1] is TarV.OCCLUSION_EDGDE
    monkeypatch.setattr(TarV, "COPY_INTER", 42)
    monkeypatch.setattr(TarV, "FIT_NORMAL", 43)
    assert backdrop_graft.__defaults__[1:3] == (1, 2)
    assert backdrop_graft.__globals__["COPY_INTER"] == 1


def test_functions_bind_as_methods_through_instances():
    from tarv.core.stub_op import stub_op

    class Holder:
        op = stub_op

    record = {}
    assert Holder.op is stub_op and Holder.op(record) is record
    with pytest.raises(TypeError, match=r"expected dict, got Holder"):
        Holder().op()
    with pytest.raises(TypeError, match=r"takes exactly 1 positional argument \(2 given\)"):
        Holder().op(record)
