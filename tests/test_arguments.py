"""Argument binding and the bytes conversion, with their exact TypeError texts."""

import pytest

import vantrel
from outcomes import KEYWORD_FUNCTIONS
from zipbuild import EMPTY_ARCHIVE

DOC = EMPTY_ARCHIVE

BINDING_CASES = [
    ("verify", (), {}, "verify() missing 1 required positional argument: 'zip'"),
    ("embed_manifest", (), {},
     "embed_manifest() missing 2 required positional arguments: 'zip' and 'manifest_store'"),
    ("embed_manifest", (), {"manifest_store": DOC},
     "embed_manifest() missing 1 required positional argument: 'zip'"),
    ("embed_manifest", (DOC,), {},
     "embed_manifest() missing 1 required positional argument: 'manifest_store'"),
    ("verify", (DOC, DOC), {}, "verify() takes 1 positional arguments but 2 were given"),
    ("embed_manifest", (DOC, DOC, DOC), {},
     "embed_manifest() takes 2 positional arguments but 3 were given"),
    ("embed_manifest", (DOC, DOC, DOC), {"foo": 1},
     "embed_manifest() takes 2 positional arguments but 3 were given"),
    ("verify", (DOC,), {"zip": DOC}, "verify() got multiple values for argument 'zip'"),
    ("verify", (), {"zip": DOC, "foo": 1, "bar": 2},
     "verify() got an unexpected keyword argument 'foo'"),
    ("verify", (), {"Zip": DOC}, "verify() got an unexpected keyword argument 'Zip'"),
    ("verify", (), {"zip\0": DOC}, "verify() got an unexpected keyword argument 'zip\0'"),
    ("verify", (), {"zïp": DOC}, "verify() got an unexpected keyword argument 'zïp'"),
    ("verify", (), {"\udc80": DOC},
     "verify() got an unexpected keyword argument '\ufffd\ufffd\ufffd'"),
    # Keywords are looked at before missing parameters are counted.
    ("verify", (), {"foo": 1}, "verify() got an unexpected keyword argument 'foo'"),
    ("embed_manifest", (DOC,), {"zip": DOC, "manifest_store": DOC},
     "embed_manifest() got multiple values for argument 'zip'"),
    ("central_directory_range", (DOC, 1), {},
     "central_directory_range() takes 1 positional arguments but 2 were given"),
]


@pytest.mark.parametrize("name, args, kwargs, message", BINDING_CASES,
                         ids=[case[3] for case in BINDING_CASES])
def test_binding_errors(name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(vantrel, name)(*args, **kwargs)
    assert type(info.value) is TypeError
    assert info.value.args == (message,)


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


NOT_BYTES = [
    ("text", "str"),
    (bytearray(DOC), "bytearray"),
    (memoryview(DOC), "memoryview"),
    (None, "NoneType"),
    (0, "int"),
    ([DOC], "list"),
    (Outer.Inner(), "Outer.Inner"),
    (Opaque(), "<failed to extract type name>"),
    (Numbered(), "<failed to extract type name>"),
]


def conversion_message(parameter, type_name):
    return f"argument '{parameter}': '{type_name}' object cannot be converted to 'PyBytes'"


@pytest.mark.parametrize("name", KEYWORD_FUNCTIONS)
@pytest.mark.parametrize("value, type_name", NOT_BYTES, ids=[t for _, t in NOT_BYTES])
def test_non_bytes_are_refused(name, value, type_name):
    others = (DOC,) * (len(KEYWORD_FUNCTIONS[name]) - 1)
    with pytest.raises(TypeError) as info:
        getattr(vantrel, name)(value, *others)
    assert type(info.value) is TypeError
    assert info.value.args == (conversion_message("zip", type_name),)
    assert info.value.__cause__ is None and info.value.__context__ is None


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


@pytest.mark.parametrize("name", ["central_directory_range", "verify", "read_manifest",
                                  "collection_members", "remove_manifest"])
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
    with pytest.raises(ValueError) as info:
        vantrel.central_directory_range(b"")
    assert type(info.value) is ValueError
    assert info.value.args == ("ZIP end-of-central-directory record not found",)
    assert str(info.value) == "ZIP end-of-central-directory record not found"
