"""The parameter constants of tarv.core.TarV."""

import types

import pytest

import tarv
import tarv.core.TarV as TarV

# In source order.
CONSTANTS = [
    ("WATERMARK_UPLEFT", 1), ("WATERMARK_UP", 2), ("WATERMARK_UPRIGHT", 3),
    ("WATERMARK_CENTER", 4), ("WATERMARK_DOWNLEFT", 5), ("WATERMARK_DOWN", 6),
    ("WATERMARK_DOWNRIGHT", 7), ("WATERMARK_RANDOM_ANCHOR", 8), ("WATERMARK_RANDOM_ALL", 9),
    ("DELETED_FILL_MEAN", "mean"), ("DELETED_FILL_RANDOM", "random"),
    ("OCCLUSION_INTER", 1), ("OCCLUSION_EDGDE", 2), ("OCCLUSION_RANDOM", 3),
    ("COPY_INTER", 1), ("COPY_MASK_EDGE", 2), ("COPY_IMAGE_EDGE", 3), ("COPY_RANDOM", 4),
    ("FIT_PASTE", 1), ("FIT_NORMAL", 2), ("FIT_MIX", 3), ("FIT_MONO", 4), ("FIT_RANDOM", 5),
    ("LIGHT_LINEAR", 1), ("LIGHT_LOG", 2),
]


@pytest.mark.parametrize("name, value", CONSTANTS)
def test_constant_value_and_type(name, value):
    bound = getattr(TarV, name)
    assert type(bound) is type(value)  # plain int (never bool) or str
    assert bound == value


def test_public_names_are_exactly_the_constants_in_source_order():
    public = [k for k in vars(TarV) if not k.startswith("_")]
    assert public == [name for name, _ in CONSTANTS]


def test_module_binds_nothing_else():
    assert not hasattr(TarV, "__all__")
    assert TarV.__doc__ is None
    assert TarV.__test__ == {}
    assert not any(isinstance(v, (types.ModuleType, types.FunctionType, type))
                   for k, v in vars(TarV).items() if k != "__builtins__")


def test_occlusion_edge_name_keeps_its_spelling():
    assert TarV.OCCLUSION_EDGDE == 2
    assert not hasattr(TarV, "OCCLUSION_EDGE")
    assert [k for k in vars(TarV) if k.startswith("OCCLUSION_") and k.endswith("EDGE")] == []


@pytest.mark.parametrize("name", [name for name, _ in CONSTANTS])
def test_package_root_reaches_the_same_objects(name):
    assert getattr(tarv, name) is getattr(TarV, name)
    assert name in dir(tarv)
