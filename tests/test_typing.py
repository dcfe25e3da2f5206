"""The installed type stubs describe the module: names, docstrings, and the types
of the results that the functions really return."""

from __future__ import annotations

import ast
import importlib.metadata
import inspect
import typing

import pytest
import vantrel
import vantrel_c2pa
from messages import MANIFEST_BYTES
from zipbuild import EMPTY_ARCHIVE, Member, build

# Each module of the wheel, with its stub package's file.
MODULES = {
    "vantrel": (vantrel, "vantrel-stubs/__init__.pyi"),
    "vantrel_c2pa": (vantrel_c2pa, "vantrel_c2pa-stubs/__init__.pyi"),
}


def stub_source(path: str) -> str:
    files = importlib.metadata.files("vantrel") or []
    (stub,) = [f for f in files if f.as_posix() == path]
    return stub.read_text()


class Typed(typing.NamedTuple):
    module: typing.Any
    source: str
    namespace: dict


@pytest.fixture(scope="module", params=MODULES)
def typed(request) -> Typed:
    """A module and its stub, the stub run as Python: every annotation in it is a
    valid runtime form."""
    module, path = MODULES[request.param]
    source = stub_source(path)
    namespace: dict = {}
    with pytest.MonkeyPatch.context() as patch:
        # typing offers type_check_only to type checkers only.
        patch.setattr(typing, "type_check_only", lambda cls: cls, raising=False)
        exec(compile(source, path, "exec", dont_inherit=True), namespace)
    if "__annotate__" in namespace:
        # From CPython 3.14 module annotations are evaluated lazily (PEP 649).
        namespace["__annotations__"] = namespace["__annotate__"](1)
    return Typed(module, source, namespace)


def test_stub_names_and_docstrings(typed):
    module, stub = typed.module, typed.namespace
    assert stub["__all__"] == module.__all__
    tree = ast.parse(typed.source)
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    assert list(functions) == [name for name in module.__all__ if name != "__version__"]
    for name, node in functions.items():
        assert ast.get_docstring(node) == getattr(module, name).__doc__, name
        parameters = inspect.signature(getattr(module, name)).parameters
        assert list(inspect.signature(stub[name]).parameters) == list(parameters)
    if module.__doc__:
        assert ast.get_docstring(tree) == module.__doc__


def conforms(value, hint) -> bool:
    origin, args = typing.get_origin(hint), typing.get_args(hint)
    if hint is type(None):
        return value is None
    if origin is typing.Union:
        return any(conforms(value, arg) for arg in args)
    if origin is typing.Literal:
        return any(type(value) is type(arg) and value == arg for arg in args)
    if origin is list:
        return type(value) is list and all(conforms(item, args[0]) for item in value)
    if origin is tuple:
        return type(value) is tuple and len(value) == len(args) and all(map(conforms, value, args))
    if isinstance(hint, type) and issubclass(hint, dict):  # a TypedDict
        fields = typing.get_type_hints(hint)
        return (
            type(value) is dict
            and list(value) == list(fields)
            and all(conforms(value[key], fields[key]) for key in fields)
        )
    return type(value) is hint  # exactly: a bool is no int here, nor an int a bool


DOCUMENTS = [
    pytest.param(EMPTY_ARCHIVE, id="no members"),
    pytest.param(build([Member(b"mimetype", b"application/epub+zip")]).data, id="no store"),
    pytest.param(build([Member(b"a.txt", b"text"), Member(MANIFEST_BYTES, b"store")]).data, id="a store"),
    pytest.param(build([Member(MANIFEST_BYTES)]).data, id="an empty store"),
]


@pytest.mark.parametrize("doc", DOCUMENTS)
def test_results_have_the_stub_types(typed, doc):
    module, stub = typed.module, typed.namespace
    for name in module.__all__:
        if name == "__version__":
            assert conforms(module.__version__, stub["__annotations__"]["__version__"])
            continue
        function = getattr(module, name)
        arguments = {"zip": doc, "document": doc, "manifest_store": b"new store", "store": b"new store"}
        if name == "fill_placeholder":
            # The document with a placeholder to fill.
            arguments.update(document=vantrel.embed_manifest(doc, bytes(4)), store=b"real")
        if name == "fill_placeholder_in_place":
            arguments.update(document=bytearray(vantrel.embed_manifest(doc, bytes(4))), store=b"real")
        parameters = inspect.signature(function).parameters
        result = function(**{p: arguments[p] for p in parameters})
        hint = typing.get_type_hints(stub[name])["return"]
        assert conforms(result, hint), (name, result, hint)


def test_the_checker_tells_types_apart():
    # conforms() must not accept what the stubs would misdescribe.
    Report = typing.TypedDict("Report", {"a": bool, "b": int})
    for value, hint, expected in [
        (None, typing.Optional[bytes], True),
        (b"", typing.Optional[bytes], True),
        ("", typing.Optional[bytes], False),
        ([("a", 1, 2)], list[tuple[str, int, int]], True),
        ([("a", 1)], list[tuple[str, int, int]], False),
        ([("a", True, 2)], list[tuple[str, int, int]], False),
        ({"a": True, "b": 0}, Report, True),
        ({"a": 1, "b": 0}, Report, False),
        ({"b": 0, "a": True}, Report, False),
        ({"a": True, "b": 0, "c": 0}, Report, False),
        ("x", typing.Literal["x"], True),
        ("y", typing.Literal["x"], False),
    ]:
        assert conforms(value, hint) is expected, (value, hint)
