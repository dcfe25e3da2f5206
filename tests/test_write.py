"""embed_manifest and remove_manifest on crafted archives."""

import io
import struct
import zipfile

import pytest

import vantrel
from zipbuild import EMPTY_ARCHIVE, END_LEN, Member, build, patch

MANIFEST = b"META-INF/content_credential.c2pa"
STORE = b"\x00C2PA manifest store\xff"


def manifest(data=b"old"):
    return Member(MANIFEST, data)


def stored_members(doc):
    """(name, stored bytes) of every member in central directory order, the bytes
    located through each member's local header."""
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        members = []
        for info in archive.infolist():
            size, name_len, extra_len = struct.unpack_from("<I4xHH", doc, info.header_offset + 18)
            start = info.header_offset + 30 + name_len + extra_len
            name = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
            members.append((name, doc[start : start + size]))
        return members


def manifest_members(doc):
    return [data for name, data in stored_members(doc) if name == MANIFEST]


def others(doc):
    """The non-manifest members, in local-header order."""
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        order = sorted(range(len(archive.infolist())), key=lambda i: archive.infolist()[i].header_offset)
    members = stored_members(doc)
    return [members[i] for i in order if members[i][0] != MANIFEST]


def end_record(doc):
    """(entries, cd size, cd offset, comment length) of a document without comment."""
    assert doc[-END_LEN : -END_LEN + 4] == b"PK\x05\x06"
    return struct.unpack_from("<10xHIIH", doc, len(doc) - END_LEN)


class Document:
    """A crafted archive and the (name, data) of its members in local-header order."""

    def __init__(self, members, **layout):
        self.data = build(members, **layout).data
        self.members = [(m.name, m.data) for m in members]
        self.others = [(name, data) for name, data in self.members if name != MANIFEST]
        self.has_manifest = len(self.others) < len(self.members)
        self.stray_bytes = bool(layout.get("cd_trailer"))


DOCUMENTS = {
    "empty archive": Document([]),
    "one member": Document([Member(b"a.txt", b"hello")]),
    "manifest present": Document([Member(b"a", b"1"), manifest(), Member(b"b", b"2")]),
    "only a manifest": Document([manifest()]),
    "several manifests anywhere": Document(
        [manifest(b"x"), Member(b"a", b"1"), manifest(b"yy"), Member(b"b", b"2"), manifest(b"")]
    ),
    "prefix": Document([Member(b"a", b"1")], prefix=b"#!/bin/sh\nexit 0\n"),
    "prefix and manifest": Document([manifest(), Member(b"a", b"1")], prefix=b"PREFIX"),
    "archive comment": Document([Member(b"a", b"1")], comment=b"archive comment"),
    "bytes between members": Document(
        [Member(b"a", b"1", trailer=b"gap"), manifest(), Member(b"b", b"2", trailer=b"!")]
    ),
    "unsorted central directory": Document(
        [Member(b"a", b"1"), manifest(), Member(b"b", b"2")], central_order=[2, 1, 0]
    ),
    "stray bytes after the records": Document([Member(b"a", b"1"), manifest()], cd_trailer=b"stray"),
    "extras and comments": Document(
        [Member(b"a", b"1", local_extra=b"\x99\x99\x00\x00", central_extra=b"\x99\x99\x00\x00", comment=b"c")]
    ),
    "case and path variants of the name": Document(
        [Member(MANIFEST.upper(), b"1"), Member(b"x/" + MANIFEST, b"2"), Member(MANIFEST + b"/", b"3")]
    ),
}
IDS = list(DOCUMENTS)
DOCS = list(DOCUMENTS.values())


@pytest.mark.parametrize("doc", DOCS, ids=IDS)
def test_embed_leaves_one_manifest_and_every_other_member(doc):
    out = vantrel.embed_manifest(doc.data, STORE)
    assert vantrel.read_manifest(out) == STORE
    assert manifest_members(out) == [STORE]
    assert others(out) == doc.others
    assert end_record(out)[3] == 0
    assert vantrel.central_directory_range(out)[1] == end_record(out)[1] + END_LEN


@pytest.mark.parametrize("doc", DOCS, ids=IDS)
def test_remove_leaves_every_other_member(doc):
    out = vantrel.remove_manifest(doc.data)
    assert vantrel.verify(out) == {"has_manifest": False, "manifest_len": 0, "is_valid_zip": True}
    assert manifest_members(out) == []
    assert others(out) == doc.others
    if not doc.has_manifest:
        assert out == doc.data


@pytest.mark.parametrize("doc", DOCS, ids=IDS)
def test_embedding_twice_leaves_the_second_store(doc):
    out = vantrel.embed_manifest(vantrel.embed_manifest(doc.data, b"first store"), b"second")
    assert vantrel.read_manifest(out) == b"second"
    assert manifest_members(out) == [b"second"]
    assert others(out) == doc.others


@pytest.mark.parametrize("doc", DOCS, ids=IDS)
def test_remove_after_embed_keeps_the_members_and_their_lengths(doc):
    out = vantrel.remove_manifest(vantrel.embed_manifest(doc.data, STORE))
    assert vantrel.read_manifest(out) is None
    assert names_and_lengths(out) == names_and_lengths(doc.data)


def names_and_lengths(doc):
    return [(name, length) for name, _, length in vantrel.collection_members(doc)]


NO_MANIFEST = {name: doc.data for name, doc in DOCUMENTS.items() if not doc.has_manifest}


@pytest.mark.parametrize("doc", NO_MANIFEST.values(), ids=list(NO_MANIFEST))
@pytest.mark.parametrize("store", [b"", b"s", STORE * 100], ids=["empty", "one byte", "longer"])
def test_embed_appends_after_the_members(doc, store):
    cd_start, _ = vantrel.central_directory_range(doc)
    out = vantrel.embed_manifest(doc, store)
    assert out[:cd_start] == doc[:cd_start]
    assert vantrel.read_manifest(out) == store
    assert vantrel.collection_members(out) == vantrel.collection_members(doc)
    # The new member's 30-byte local header, its 32-byte name and the store.
    assert vantrel.central_directory_range(out)[0] == cd_start + 62 + len(store)


def test_empty_store_is_an_empty_member():
    out = vantrel.embed_manifest(DOCUMENTS["one member"].data, b"")
    assert vantrel.read_manifest(out) == b""
    assert vantrel.verify(out) == {"has_manifest": True, "manifest_len": 0, "is_valid_zip": True}
    assert manifest_members(out) == [b""]
    with zipfile.ZipFile(io.BytesIO(out)) as archive:
        assert archive.read(MANIFEST.decode()) == b""
        assert archive.testzip() is None


def test_arguments_by_position_and_by_keyword():
    doc = DOCUMENTS["manifest present"].data
    expected = vantrel.embed_manifest(doc, STORE)
    assert vantrel.embed_manifest(zip=doc, manifest_store=STORE) == expected
    assert vantrel.embed_manifest(manifest_store=STORE, zip=doc) == expected
    assert vantrel.embed_manifest(doc, manifest_store=STORE) == expected
    assert vantrel.remove_manifest(zip=doc) == vantrel.remove_manifest(doc)


def test_bytes_subclasses_are_taken_as_their_bytes():
    class Document(bytes):
        pass

    doc = DOCUMENTS["manifest present"].data
    assert vantrel.embed_manifest(Document(doc), Document(STORE)) == vantrel.embed_manifest(doc, STORE)
    assert vantrel.remove_manifest(Document(doc)) == vantrel.remove_manifest(doc)


def test_remove_without_manifest_returns_a_new_equal_object():
    doc = DOCUMENTS["archive comment"].data
    out = vantrel.remove_manifest(doc)
    assert out == doc
    assert out is not doc


@pytest.mark.parametrize(
    "call, parameter",
    [
        (lambda: vantrel.embed_manifest("doc", "store"), "zip"),
        (lambda: vantrel.embed_manifest(bytearray(EMPTY_ARCHIVE), "store"), "zip"),
        (lambda: vantrel.embed_manifest(b"not an archive", "store"), "manifest_store"),
        (lambda: vantrel.embed_manifest(EMPTY_ARCHIVE, memoryview(b"store")), "manifest_store"),
        (lambda: vantrel.remove_manifest("doc"), "zip"),
    ],
    ids=["both wrong", "bytearray zip", "only the store wrong", "memoryview store", "remove"],
)
def test_wrong_argument_types_name_the_first_failing_parameter(call, parameter):
    with pytest.raises(TypeError, match=f"^argument '{parameter}': '[a-z]+' object cannot be converted to 'PyBytes'$"):
        call()


ZIP64 = "ZIP64 archives are not supported"
MALFORMED = "ZIP archive is truncated or malformed"

BROKEN = {
    "empty input": (b"", "ZIP end-of-central-directory record not found"),
    "no end record": (b"PK\x03\x04" + bytes(40), "ZIP end-of-central-directory record not found"),
    "count is the ZIP64 marker": (patch(EMPTY_ARCHIVE, 10, "H", 0xFFFF), ZIP64),
    "central directory past the end record": (patch(EMPTY_ARCHIVE, 16, "I", 1), "ZIP central directory offset out of range"),
    "count above the records": (build([manifest()], entries=2).data, MALFORMED),
    "name not UTF-8": (build([manifest(), Member(b"\xff")]).data, "ZIP entry name is not valid UTF-8"),
}


@pytest.mark.parametrize("doc, expected", BROKEN.values(), ids=list(BROKEN))
@pytest.mark.parametrize(
    "operation",
    [lambda doc: vantrel.embed_manifest(doc, STORE), vantrel.remove_manifest],
    ids=["embed", "remove"],
)
def test_broken_documents_raise_the_engine_message(operation, doc, expected):
    with pytest.raises(ValueError) as raised:
        operation(doc)
    assert type(raised.value) is ValueError
    assert raised.value.args == (expected,)


def many_members(count, *, with_manifest=False):
    members = [Member(b"") for _ in range(count)]
    if with_manifest:
        members[count // 2] = manifest()
    return build(members).data


def test_embedding_refuses_to_write_the_entry_count_marker():
    # 65534 entries plus the new one would state 0xFFFF, which readers take
    # for the ZIP64 marker.
    with pytest.raises(ValueError, match=f"^{ZIP64}$"):
        vantrel.embed_manifest(many_members(65534), STORE)
    out = vantrel.embed_manifest(many_members(65533), STORE)
    assert end_record(out)[0] == 65534
    # Removing the old manifest first leaves room for the new one.
    out = vantrel.embed_manifest(many_members(65534, with_manifest=True), STORE)
    assert end_record(out)[0] == 65534
    assert manifest_members(out) == [STORE]
