"""Argument binding and the bytes conversion, with their exact TypeError texts."""

import pytest
import vantrel
from messages import EOCD_NOT_FOUND
from outcomes import KEYWORD_FUNCTIONS
from raising import raises_exactly, type_error_exactly
from zipbuild import EMPTY_ARCHIVE

DOC = EMPTY_ARCHIVE

# (function, positional arguments, keyword arguments, the TypeError's text)
BINDING_CASES = [
    pytest.param(
        "verify", (), {}, "verify() missing 1 required positional argument: 'zip'", id="verify without arguments"
    ),
    pytest.param(
        "embed_manifest",
        (),
        {},
        "embed_manifest() missing 2 required positional arguments: 'zip' and 'manifest_store'",
        id="embed_manifest without arguments",
    ),
    pytest.param(
        "embed_manifest",
        (),
        {"manifest_store": DOC},
        "embed_manifest() missing 1 required positional argument: 'zip'",
        id="embed_manifest without zip",
    ),
    pytest.param(
        "embed_manifest",
        (DOC,),
        {},
        "embed_manifest() missing 1 required positional argument: 'manifest_store'",
        id="embed_manifest without manifest_store",
    ),
    pytest.param(
        "verify", (DOC, DOC), {}, "verify() takes 1 positional arguments but 2 were given", id="verify with two"
    ),
    pytest.param(
        "embed_manifest",
        (DOC, DOC, DOC),
        {},
        "embed_manifest() takes 2 positional arguments but 3 were given",
        id="embed_manifest with three",
    ),
    pytest.param(
        "embed_manifest",
        (DOC, DOC, DOC),
        {"foo": 1},
        "embed_manifest() takes 2 positional arguments but 3 were given",
        id="too many beats an unexpected keyword",
    ),
    pytest.param(
        "verify",
        (DOC,),
        {"zip": DOC},
        "verify() got multiple values for argument 'zip'",
        id="zip by position and by keyword",
    ),
    pytest.param(
        "verify",
        (),
        {"zip": DOC, "foo": 1, "bar": 2},
        "verify() got an unexpected keyword argument 'foo'",
        id="the first unexpected keyword is named",
    ),
    pytest.param(
        "verify", (), {"Zip": DOC}, "verify() got an unexpected keyword argument 'Zip'", id="another letter case"
    ),
    pytest.param(
        "verify", (), {"zip\0": DOC}, "verify() got an unexpected keyword argument 'zip\0'", id="a NUL after the name"
    ),
    pytest.param(
        "verify", (), {"zïp": DOC}, "verify() got an unexpected keyword argument 'zïp'", id="a non-ASCII letter"
    ),
    pytest.param(
        "verify",
        (),
        {"\udc80": DOC},
        "verify() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
        id="a lone surrogate",
    ),
    # Keywords are looked at before missing parameters are counted.
    pytest.param(
        "verify",
        (),
        {"foo": 1},
        "verify() got an unexpected keyword argument 'foo'",
        id="an unexpected keyword beats a missing argument",
    ),
    pytest.param(
        "embed_manifest",
        (DOC,),
        {"zip": DOC, "manifest_store": DOC},
        "embed_manifest() got multiple values for argument 'zip'",
        id="embed_manifest zip twice",
    ),
    pytest.param(
        "central_directory_range",
        (DOC, 1),
        {},
        "central_directory_range() takes 1 positional arguments but 2 were given",
        id="central_directory_range with two",
    ),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_CASES)
def test_binding_errors(name, args, kwargs, message):
    type_error_exactly(message, getattr(vantrel, name), *args, **kwargs)


class FailingQualname(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


class NotText(type):
    def __getattribute__(cls, name):
        return 42 if name == "__qualname__" else super().__getattribute__(name)


class Opaque(metaclass=FailingQualname):
    pass


class Numbered(metaclass=NotText):
    pass


class Outer:
    class Inner:
        pass


# (argument, the type name its TypeError shows)
NOT_BYTES = [
    pytest.param("text", "str", id="str"),
    pytest.param(bytearray(DOC), "bytearray", id="bytearray"),
    pytest.param(memoryview(DOC), "memoryview", id="memoryview"),
    pytest.param(None, "NoneType", id="NoneType"),
    pytest.param(0, "int", id="int"),
    pytest.param([DOC], "list", id="list"),
    pytest.param(Outer.Inner(), "Outer.Inner", id="Outer.Inner"),
    pytest.param(Opaque(), "<failed to extract type name>", id="__qualname__ raises"),
    pytest.param(Numbered(), "<failed to extract type name>", id="__qualname__ not text"),
]


def conversion_message(parameter, type_name):
    return f"argument '{parameter}': '{type_name}' object cannot be converted to 'PyBytes'"


@pytest.mark.parametrize("name", KEYWORD_FUNCTIONS)
@pytest.mark.parametrize("value, type_name", NOT_BYTES)
def test_non_bytes_are_refused(name, value, type_name):
    others = (DOC,) * (len(KEYWORD_FUNCTIONS[name]) - 1)
    raised = type_error_exactly(conversion_message("zip", type_name), getattr(vantrel, name), value, *others)
    assert raised.__cause__ is None and raised.__context__ is None


def test_second_parameter_is_named_when_only_it_is_wrong():
    for document in (DOC, b"not an archive"):
        with pytest.raises(TypeError) as info:
            vantrel.embed_manifest(document, "store")
        assert info.value.args == (conversion_message("manifest_store", "str"),)


def test_first_parameter_is_named_when_both_are_wrong():
    with pytest.raises(TypeError) as info:
        vantrel.embed_manifest("doc", "store")
    assert info.value.args == (conversion_message("zip", "str"),)
    with pytest.raises(TypeError) as info:
        vantrel.embed_manifest(manifest_store="store", zip="doc")
    assert info.value.args == (conversion_message("zip", "str"),)


class Document(bytes):
    """Overrides everything a buffer-based reader might consult."""

    def __len__(self):
        return 0

    def __getitem__(self, index):
        raise AssertionError("not to be indexed")

    def __bytes__(self):
        return b""


@pytest.mark.parametrize(
    "name", ["central_directory_range", "verify", "read_manifest", "collection_members", "remove_manifest"]
)
def test_bytes_subclass_and_keyword_match_plain_bytes(name):
    function = getattr(vantrel, name)
    expected = function(DOC)
    assert function(Document(DOC)) == expected
    assert function(zip=DOC) == expected


def test_embed_keyword_order_does_not_matter():
    expected = vantrel.embed_manifest(DOC, b"store")
    assert vantrel.embed_manifest(zip=DOC, manifest_store=b"store") == expected
    assert vantrel.embed_manifest(manifest_store=b"store", zip=DOC) == expected
    assert vantrel.embed_manifest(DOC, manifest_store=b"store") == expected
    assert vantrel.embed_manifest(Document(DOC), Document(b"store")) == expected


def test_engine_errors_are_plain_value_errors():
    raised = raises_exactly(EOCD_NOT_FOUND, vantrel.central_directory_range, b"")
    assert str(raised) == EOCD_NOT_FOUND
