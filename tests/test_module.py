"""The module object: namespace, registration, re-import, interpreters, ABI."""

import importlib
import importlib.metadata
import inspect
import shutil
import subprocess
import sys

import pytest
import vantrel
from messages import MANIFEST
from subinterpreter import import_in_subinterpreter

ALL = [
    "embed_manifest",
    "read_manifest",
    "remove_manifest",
    "collection_members",
    "central_directory_range",
    "verify",
    "manifest_path",
    "__version__",
]

# (name, text signature, documentation after the signature header)
FUNCTIONS = [
    pytest.param(
        "embed_manifest",
        "(zip, manifest_store)",
        "Embed a C2PA Manifest Store into a ZIP-based document.",
        id="embed_manifest",
    ),
    pytest.param(
        "read_manifest",
        "(zip)",
        "Read the embedded C2PA Manifest Store, or `None` when the document carries\nno provenance.",
        id="read_manifest",
    ),
    pytest.param(
        "remove_manifest", "(zip)", "Remove the C2PA Manifest Store from a ZIP-based document.", id="remove_manifest"
    ),
    pytest.param(
        "collection_members",
        "(zip)",
        "The byte ranges of the members covered by the collection hash, as a list of\n`(name, start, length)` tuples.",
        id="collection_members",
    ),
    pytest.param(
        "central_directory_range",
        "(zip)",
        "The `(start, length)` byte range of the ZIP central directory.",
        id="central_directory_range",
    ),
    pytest.param(
        "verify",
        "(zip)",
        "Structurally verify the embedding, as a dict with `has_manifest`,\n"
        "`manifest_len`, and `is_valid_zip`.\n\n"
        "This is a transport-level report only: it does not validate the manifest's\n"
        "signature or its collection hash.",
        id="verify",
    ),
    pytest.param(
        "manifest_path", "()", "The path the Manifest Store is stored at inside the container.", id="manifest_path"
    ),
]

EVERY_MODULE_HAS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}


def test_namespace():
    assert vantrel.__all__ == ALL
    assert type(vantrel.__all__) is list
    assert vantrel.__version__ == importlib.metadata.version("vantrel")
    assert vantrel.__doc__ == ""
    assert set(vars(vantrel)) - EVERY_MODULE_HAS == set(ALL) | {"__all__"}


def test_star_import_binds_version():
    namespace = {}
    exec("from vantrel import *", namespace)
    assert namespace["__version__"] == importlib.metadata.version("vantrel")
    assert set(namespace) - {"__builtins__"} == set(ALL)


def test_internal_failure_class_is_not_exposed():
    exported = [v for v in vars(vantrel).values() if isinstance(v, type)]
    assert exported == []


@pytest.mark.parametrize("name, signature, doc", FUNCTIONS)
def test_function_objects(name, signature, doc):
    function = getattr(vantrel, name)
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == name
    assert function.__self__ is vantrel
    assert function.__module__ == "vantrel"
    assert str(inspect.signature(function)) == signature
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    for parameter in inspect.signature(function).parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty


@pytest.mark.smoke
def test_manifest_path():
    path = vantrel.manifest_path()
    assert path == MANIFEST
    assert type(path) is str and len(path) == 32
    assert vantrel.manifest_path() == path


@pytest.mark.parametrize(
    "args, kwargs",
    [
        pytest.param((b"",), {}, id="bytes"),
        pytest.param((), {"zip": b""}, id="a keyword"),
        pytest.param((None,), {}, id="None"),
    ],
)
def test_manifest_path_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError, match="takes no arguments|takes no keyword arguments"):
        vantrel.manifest_path(*args, **kwargs)


def test_reimport_gives_the_same_module():
    module = sys.modules.pop("vantrel")
    try:
        again = importlib.import_module("vantrel")
        assert again is module
        assert again.manifest_path() == MANIFEST
        assert again.central_directory_range(b"PK\x05\x06" + bytes(18)) == (0, 22)
    finally:
        sys.modules["vantrel"] = module


def test_sub_interpreter_import_is_refused():
    outcome = import_in_subinterpreter("vantrel")
    assert outcome.startswith("ImportError: vantrel does not support sub-interpreters"), outcome


def module_file():
    return vantrel.__file__


def test_module_file_is_abi3():
    assert module_file().endswith(".abi3.so")


def test_wheel_is_tagged_cp39_abi3():
    wheel = importlib.metadata.distribution("vantrel").read_text("WHEEL")
    tags = [line.split(":", 1)[1].strip() for line in wheel.splitlines() if line.startswith("Tag:")]
    assert tags and all(tag.startswith("cp39-abi3-") for tag in tags), tags


def tool_output(*command):
    if shutil.which(command[0]) is None:
        pytest.fail(f"{command[0]} is needed to inspect the module file")
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def test_only_exported_symbol_is_the_init_function():
    lines = tool_output("nm", "-D", "--defined-only", module_file()).splitlines()
    assert [line.split()[-1] for line in lines] == ["PyInit_vantrel"]


def test_not_linked_against_libpython():
    dynamic = tool_output("readelf", "-d", module_file())
    needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert needed and not any("libpython" in line for line in needed)
