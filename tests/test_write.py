"""embed_manifest and remove_manifest on crafted archives."""

import io
import struct
import zipfile

import pytest
import vantrel
from messages import BAD_NAME, EOCD_NOT_FOUND, MALFORMED, MANIFEST, MANIFEST_BYTES, OUT_OF_RANGE, ZIP64
from raising import raises_exactly
from zipbuild import EMPTY_ARCHIVE, END_LEN, Member, build, patch

STORE = b"\x00C2PA manifest store\xff"


def manifest(data=b"old"):
    return Member(MANIFEST_BYTES, data)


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
    return [data for name, data in stored_members(doc) if name == MANIFEST_BYTES]


def others(doc):
    """The non-manifest members, in local-header order."""
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        order = sorted(range(len(archive.infolist())), key=lambda i: archive.infolist()[i].header_offset)
    members = stored_members(doc)
    return [members[i] for i in order if members[i][0] != MANIFEST_BYTES]


def end_record(doc):
    """(entries, cd size, cd offset, comment length) of a document without comment."""
    assert doc[-END_LEN : -END_LEN + 4] == b"PK\x05\x06"
    return struct.unpack_from("<10xHIIH", doc, len(doc) - END_LEN)


class Document:
    """A crafted archive and the (name, data) of its members in local-header order."""

    def __init__(self, members, **layout):
        self.data = build(members, **layout).data
        self.members = [(m.name, m.data) for m in members]
        self.others = [(name, data) for name, data in self.members if name != MANIFEST_BYTES]
        self.has_manifest = len(self.others) < len(self.members)
        self.stray_bytes = bool(layout.get("cd_trailer"))


ONE_MEMBER = Document([Member(b"a.txt", b"hello")])
MANIFEST_PRESENT = Document([Member(b"a", b"1"), manifest(), Member(b"b", b"2")])
ARCHIVE_COMMENT = Document([Member(b"a", b"1")], comment=b"archive comment")

DOCUMENTS = [
    pytest.param(Document([]), id="empty archive"),
    pytest.param(ONE_MEMBER, id="one member"),
    pytest.param(MANIFEST_PRESENT, id="manifest present"),
    pytest.param(Document([manifest()]), id="only a manifest"),
    pytest.param(
        Document([manifest(b"x"), Member(b"a", b"1"), manifest(b"yy"), Member(b"b", b"2"), manifest(b"")]),
        id="several manifests anywhere",
    ),
    pytest.param(Document([Member(b"a", b"1")], prefix=b"#!/bin/sh\nexit 0\n"), id="prefix"),
    pytest.param(Document([manifest(), Member(b"a", b"1")], prefix=b"PREFIX"), id="prefix and manifest"),
    pytest.param(ARCHIVE_COMMENT, id="archive comment"),
    pytest.param(
        Document([Member(b"a", b"1", trailer=b"gap"), manifest(), Member(b"b", b"2", trailer=b"!")]),
        id="bytes between members",
    ),
    pytest.param(
        Document([Member(b"a", b"1"), manifest(), Member(b"b", b"2")], central_order=[2, 1, 0]),
        id="unsorted central directory",
    ),
    pytest.param(Document([Member(b"a", b"1"), manifest()], cd_trailer=b"stray"), id="stray bytes after the records"),
    pytest.param(
        Document(
            [Member(b"a", b"1", local_extra=b"\x99\x99\x00\x00", central_extra=b"\x99\x99\x00\x00", comment=b"c")]
        ),
        id="extras and comments",
    ),
    pytest.param(
        Document(
            [
                Member(MANIFEST_BYTES.upper(), b"1"),
                Member(b"x/" + MANIFEST_BYTES, b"2"),
                Member(MANIFEST_BYTES + b"/", b"3"),
            ]
        ),
        id="case and path variants of the name",
    ),
]


@pytest.mark.parametrize("doc", DOCUMENTS)
def test_embed_leaves_one_manifest_and_every_other_member(doc):
    out = vantrel.embed_manifest(doc.data, STORE)
    assert vantrel.read_manifest(out) == STORE
    assert manifest_members(out) == [STORE]
    assert others(out) == doc.others
    assert end_record(out)[3] == 0
    assert vantrel.central_directory_range(out)[1] == end_record(out)[1] + END_LEN


@pytest.mark.smoke
@pytest.mark.parametrize("doc", DOCUMENTS)
def test_remove_leaves_every_other_member(doc):
    out = vantrel.remove_manifest(doc.data)
    assert vantrel.verify(out) == {"has_manifest": False, "manifest_len": 0, "is_valid_zip": True}
    assert manifest_members(out) == []
    assert others(out) == doc.others
    if not doc.has_manifest:
        assert out == doc.data


@pytest.mark.parametrize("doc", DOCUMENTS)
def test_embedding_twice_leaves_the_second_store(doc):
    out = vantrel.embed_manifest(vantrel.embed_manifest(doc.data, b"first store"), b"second")
    assert vantrel.read_manifest(out) == b"second"
    assert manifest_members(out) == [b"second"]
    assert others(out) == doc.others


@pytest.mark.smoke
@pytest.mark.parametrize("doc", DOCUMENTS)
def test_remove_after_embed_keeps_the_members_and_their_lengths(doc):
    out = vantrel.remove_manifest(vantrel.embed_manifest(doc.data, STORE))
    assert vantrel.read_manifest(out) is None
    assert names_and_lengths(out) == names_and_lengths(doc.data)


def names_and_lengths(doc):
    return [(name, length) for name, _, length in vantrel.collection_members(doc)]


NO_MANIFEST = [pytest.param(row.values[0].data, id=row.id) for row in DOCUMENTS if not row.values[0].has_manifest]


@pytest.mark.parametrize("doc", NO_MANIFEST)
@pytest.mark.parametrize(
    "store", [pytest.param(b"", id="empty"), pytest.param(b"s", id="one byte"), pytest.param(STORE * 100, id="longer")]
)
def test_embed_appends_after_the_members(doc, store):
    cd_start, _ = vantrel.central_directory_range(doc)
    out = vantrel.embed_manifest(doc, store)
    assert out[:cd_start] == doc[:cd_start]
    assert vantrel.read_manifest(out) == store
    assert vantrel.collection_members(out) == vantrel.collection_members(doc)
    # The new member's 30-byte local header, its 32-byte name and the store.
    assert vantrel.central_directory_range(out)[0] == cd_start + 62 + len(store)


def test_empty_store_is_an_empty_member():
    out = vantrel.embed_manifest(ONE_MEMBER.data, b"")
    assert vantrel.read_manifest(out) == b""
    assert vantrel.verify(out) == {"has_manifest": True, "manifest_len": 0, "is_valid_zip": True}
    assert manifest_members(out) == [b""]
    with zipfile.ZipFile(io.BytesIO(out)) as archive:
        assert archive.read(MANIFEST) == b""
        assert archive.testzip() is None


def test_arguments_by_position_and_by_keyword():
    doc = MANIFEST_PRESENT.data
    expected = vantrel.embed_manifest(doc, STORE)
    assert vantrel.embed_manifest(zip=doc, manifest_store=STORE) == expected
    assert vantrel.embed_manifest(manifest_store=STORE, zip=doc) == expected
    assert vantrel.embed_manifest(doc, manifest_store=STORE) == expected
    assert vantrel.remove_manifest(zip=doc) == vantrel.remove_manifest(doc)


def test_bytes_subclasses_are_taken_as_their_bytes():
    class Document(bytes):
        pass

    doc = MANIFEST_PRESENT.data
    assert vantrel.embed_manifest(Document(doc), Document(STORE)) == vantrel.embed_manifest(doc, STORE)
    assert vantrel.remove_manifest(Document(doc)) == vantrel.remove_manifest(doc)


def test_remove_without_manifest_returns_a_new_equal_object():
    doc = ARCHIVE_COMMENT.data
    out = vantrel.remove_manifest(doc)
    assert out == doc
    assert out is not doc


@pytest.mark.parametrize(
    "call, parameter",
    [
        pytest.param(lambda: vantrel.embed_manifest("doc", "store"), "zip", id="both wrong"),
        pytest.param(lambda: vantrel.embed_manifest(bytearray(EMPTY_ARCHIVE), "store"), "zip", id="bytearray zip"),
        pytest.param(
            lambda: vantrel.embed_manifest(b"not an archive", "store"), "manifest_store", id="only the store wrong"
        ),
        pytest.param(
            lambda: vantrel.embed_manifest(EMPTY_ARCHIVE, memoryview(b"store")), "manifest_store", id="memoryview store"
        ),
        pytest.param(lambda: vantrel.remove_manifest("doc"), "zip", id="remove"),
    ],
)
def test_wrong_argument_types_name_the_first_failing_parameter(call, parameter):
    with pytest.raises(TypeError, match=f"^argument '{parameter}': '[a-z]+' object cannot be converted to 'PyBytes'$"):
        call()


BROKEN = [
    pytest.param(b"", EOCD_NOT_FOUND, id="empty input"),
    pytest.param(b"PK\x03\x04" + bytes(40), EOCD_NOT_FOUND, id="no end record"),
    pytest.param(patch(EMPTY_ARCHIVE, 10, "H", 0xFFFF), ZIP64, id="count is the ZIP64 marker"),
    pytest.param(patch(EMPTY_ARCHIVE, 16, "I", 1), OUT_OF_RANGE, id="central directory past the end record"),
    pytest.param(build([manifest()], entries=2).data, MALFORMED, id="count above the records"),
    pytest.param(build([manifest(), Member(b"\xff")]).data, BAD_NAME, id="name not UTF-8"),
]


@pytest.mark.parametrize("doc, expected", BROKEN)
@pytest.mark.parametrize(
    "operation",
    [
        pytest.param(lambda doc: vantrel.embed_manifest(doc, STORE), id="embed"),
        pytest.param(vantrel.remove_manifest, id="remove"),
    ],
)
def test_broken_documents_raise_the_engine_message(operation, doc, expected):
    raises_exactly(expected, operation, doc)


def many_members(count, *, with_manifest=False):
    members = [Member(b"") for _ in range(count)]
    if with_manifest:
        members[count // 2] = manifest()
    return build(members).data


def test_embedding_refuses_to_write_the_entry_count_marker():
    # 65534 entries plus the new one would state 0xFFFF, which readers take
    # for the ZIP64 marker.
    raises_exactly(ZIP64, vantrel.embed_manifest, many_members(65534), STORE)
    out = vantrel.embed_manifest(many_members(65533), STORE)
    assert end_record(out)[0] == 65534
    # Removing the old manifest first leaves room for the new one.
    out = vantrel.embed_manifest(many_members(65534, with_manifest=True), STORE)
    assert end_record(out)[0] == 65534
    assert manifest_members(out) == [STORE]
