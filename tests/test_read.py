"""read_manifest, verify and collection_members on crafted and on zipfile-written
archives."""

from __future__ import annotations

import io
import zipfile
import zlib
from dataclasses import dataclass
from typing import Union

import pytest
import vantrel
from corpus import dated, zipfile_document
from messages import EOCD_NOT_FOUND, MALFORMED, MANIFEST, OUT_OF_RANGE
from messages import MANIFEST_BYTES as M
from raising import raises_exactly
from rawzip import check_member_ranges, expected_members, raw_range
from zipbuild import EMPTY_ARCHIVE, LOCAL_SIG, Archive, Member, build, patch


@dataclass
class Case:
    doc: bytes
    # The store's bytes, None when absent, or the ValueError message.
    manifest: Union[bytes, None, str]
    # (name, start, length) tuples, or the ValueError message.
    members: Union[list, str]

    @classmethod
    def of(cls, doc: Union[bytes, Archive], manifest, members) -> "Case":
        """A case from a document, or from an archive and members given as (name,
        index of the member whose data the range starts at, length)."""
        if isinstance(doc, bytes):
            return cls(doc, manifest, members)
        if not isinstance(members, str):
            members = [(name, doc.data_starts[i], length) for name, i, length in members]
        return cls(doc.data, manifest, members)


def deflate(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def break_signature(archive: Archive, member: int) -> bytes:
    return patch(archive.data, archive.local_offsets[member], "I", LOCAL_SIG ^ 0xFF)


def cut_after_signature(archive: Archive, member: int) -> bytes:
    """The member's local header keeps only its signature, and the central
    directory follows it, the end record pointing at its new place."""
    new_cd_offset = archive.local_offsets[member] + 4
    doc = archive.data[:new_cd_offset] + archive.data[archive.cd_offset :]
    return patch(doc, len(doc) - 22 + 16, "I", new_cd_offset)  # offset of start of central directory


STORE_DEFLATED, TEXT_DEFLATED = deflate(b"store " * 20), deflate(b"text " * 30)
A_AND_MANIFEST = build([Member(b"a.txt", b"a"), Member(M, b"store")])

# (document, what read_manifest returns, what collection_members returns)
CASES = [
    pytest.param(Case.of(b"", EOCD_NOT_FOUND, EOCD_NOT_FOUND), id="empty_bytes"),
    pytest.param(Case.of(EMPTY_ARCHIVE, None, []), id="lone_end_record"),
    pytest.param(Case.of(build([Member(M, b"store")]), b"store", []), id="manifest_only"),
    pytest.param(Case.of(build([Member(M), Member(b"empty.txt")]), b"", [("empty.txt", 1, 0)]), id="empty_data"),
    pytest.param(
        Case.of(
            build([Member(M, STORE_DEFLATED, method=8), Member(b"text.txt", TEXT_DEFLATED, method=8)]),
            STORE_DEFLATED,
            [("text.txt", 1, len(TEXT_DEFLATED))],
        ),
        id="compressed_as_is",
    ),
    # Bit 3 set, sizes 0 in the local header: the local header alone decides, so
    # the data range is empty although the bytes follow it.
    pytest.param(
        Case.of(
            build([Member(M, b"store", flags=8, local_size=0), Member(b"doc.xml", b"<doc/>", flags=8, local_size=0)]),
            b"",
            [("doc.xml", 1, 0)],
        ),
        id="sizes_after_data",
    ),
    pytest.param(
        Case.of(
            build(
                [
                    Member(M, b"store", local_extra=b"L" * 9),
                    Member(b"a.txt", b"aaa", local_extra=b"L" * 4, central_extra=b"C" * 12),
                ]
            ),
            b"store",
            [("a.txt", 1, 3)],
        ),
        id="local_extra_longer",
    ),
    pytest.param(
        Case.of(
            build([Member(b"a.txt", b"aaa", central_extra=b"C" * 20), Member(M, b"store", central_extra=b"C" * 8)]),
            b"store",
            [("a.txt", 0, 3)],
        ),
        id="local_extra_shorter",
    ),
    pytest.param(
        Case.of(
            build([Member(b"a.txt", b"aaa", trailer=b"GAP"), Member(M, b"store", trailer=b"GAP")]),
            b"store",
            [("a.txt", 0, 3)],
        ),
        id="gap_before_next_header",
    ),
    # The stated size takes in the trailer: the data ends exactly at the next header.
    pytest.param(
        Case.of(
            build([Member(M, b"store", trailer=b"++", local_size=7), Member(b"b.txt", b"b")]),
            b"store++",
            [("b.txt", 1, 1)],
        ),
        id="ends_at_next_header",
    ),
    pytest.param(
        Case.of(
            build([Member(M, b"store", trailer=b"++", local_size=8), Member(b"b.txt", b"b")]),
            OUT_OF_RANGE,
            OUT_OF_RANGE,
        ),
        id="one_past_next_header",
    ),
    pytest.param(
        Case.of(
            build([Member(b"a.txt", b"a"), Member(M, b"store", trailer=b"++", local_size=7)]),
            b"store++",
            [("a.txt", 0, 1)],
        ),
        id="last_ends_at_cd_offset",
    ),
    pytest.param(
        Case.of(
            build([Member(b"a.txt", b"a"), Member(M, b"store", trailer=b"++", local_size=8)]),
            OUT_OF_RANGE,
            OUT_OF_RANGE,
        ),
        id="last_one_past_cd_offset",
    ),
    pytest.param(Case.of(break_signature(A_AND_MANIFEST, 1), MALFORMED, MALFORMED), id="manifest_missing_signature"),
    # Only the manifest member's local header is read by read_manifest.
    pytest.param(Case.of(break_signature(A_AND_MANIFEST, 0), b"store", MALFORMED), id="other_missing_signature"),
    # The fields the last header lacks are read from the central directory
    # behind it, and the data they state runs past cd_offset.
    pytest.param(
        Case.of(cut_after_signature(build([Member(b"a.txt", b"a"), Member(M)]), 1), OUT_OF_RANGE, OUT_OF_RANGE),
        id="manifest_header_cut_short",
    ),
    # Central order lists the later one first; the local header order decides.
    pytest.param(
        Case.of(
            build([Member(M, b"first"), Member(b"x.txt", b"x"), Member(M, b"second!")], central_order=[2, 1, 0]),
            b"first",
            [("x.txt", 1, 1)],
        ),
        id="duplicate_manifest_lower_offset_wins",
    ),
    # Both records point at the first local header. The first of them in central
    # order has an empty span, so its data cannot fit, although the second reads.
    pytest.param(
        Case.of(build([Member(M, b"one"), Member(M, b"two", local_header_offset=0)]), OUT_OF_RANGE, OUT_OF_RANGE),
        id="duplicate_manifest_same_offset",
    ),
    pytest.param(
        Case.of(
            build([Member(b"a.txt", b"one"), Member(b"a.txt", b"two", local_header_offset=0), Member(M, b"s")]),
            b"s",
            OUT_OF_RANGE,
        ),
        id="duplicate_member_same_offset",
    ),
    pytest.param(
        Case.of(
            build([Member(M.lower(), b"lower"), Member(b"/" + M, b"slash"), Member(M + b"/", b"dir")]),
            None,
            [(MANIFEST.lower(), 0, 5), ("/" + MANIFEST, 1, 5), (MANIFEST + "/", 2, 3)],
        ),
        id="near_manifest_names",
    ),
    pytest.param(
        Case.of(
            build(
                [Member("ünï.txt".encode(), b"text", comment=b"member comment"), Member(M, b"store")],
                prefix=b"#!/bin/sh\nexit 0\n",
                comment=b"archive comment",
            ),
            b"store",
            [("ünï.txt", 0, 4)],
        ),
        id="prefix_and_comments",
    ),
]

crafted = pytest.mark.parametrize("case", CASES)


@crafted
def test_read_manifest(case: Case):
    if isinstance(case.manifest, str):
        raises_exactly(case.manifest, vantrel.read_manifest, case.doc)
        return
    store = vantrel.read_manifest(case.doc)
    assert store == case.manifest
    assert store is None or type(store) is bytes


@pytest.mark.smoke
@crafted
def test_verify(case: Case):
    if isinstance(case.manifest, str):
        expected = {"has_manifest": False, "manifest_len": 0, "is_valid_zip": False}
    elif case.manifest is None:
        expected = {"has_manifest": False, "manifest_len": 0, "is_valid_zip": True}
    else:
        expected = {"has_manifest": True, "manifest_len": len(case.manifest), "is_valid_zip": True}
    report = vantrel.verify(case.doc)
    assert report == expected
    assert list(report) == ["has_manifest", "manifest_len", "is_valid_zip"]


@pytest.mark.smoke
@crafted
def test_collection_members(case: Case):
    if isinstance(case.members, str):
        raises_exactly(case.members, vantrel.collection_members, case.doc)
        return
    members = vantrel.collection_members(case.doc)
    assert members == case.members
    assert all(type(m) is tuple for m in members)
    check_member_ranges(case.doc, members)


class BytesSubclass(bytes):
    """Overrides what it can; the stored bytes are what counts."""

    def __len__(self):
        return 0

    def __getitem__(self, index):
        raise AssertionError("not to be called")


@pytest.mark.parametrize(
    "function", [vantrel.read_manifest, vantrel.verify, vantrel.collection_members], ids=lambda f: f.__name__
)
@pytest.mark.parametrize("case", [p for p in CASES if p.id in ("prefix_and_comments", "empty_data", "lone_end_record")])
def test_keyword_positional_and_subclass_agree(function, case: Case):
    positional = function(case.doc)
    assert function(zip=case.doc) == positional
    assert function(BytesSubclass(case.doc)) == positional
    assert function(zip=BytesSubclass(case.doc)) == positional


# Cross-checks on archives that zipfile writes.


def write_zip(members, *, prefix=b"", comment=b"", method=zipfile.ZIP_STORED, stream=False):
    """zipfile's archive of (name, data, comment) members after prefix."""
    return zipfile_document(
        [(dated(name, method), data, member_comment) for name, data, member_comment in members],
        method,
        comment=comment,
        prefix=prefix,
        stream=stream,
    )


SAMPLE = [
    ("mimetype", b"application/vnd.oasis.opendocument.text", b""),
    ("content.xml", b"<office:document-content>" + b"words " * 200 + b"</office:document-content>", b"body"),
    ("empty/", b"", b""),
    (MANIFEST, b"\x00\x01fake manifest store\xff" * 3, b""),
    ("Pictures/ünï.png", bytes(range(256)) * 4, b"a picture"),
]

# The options of write_zip.
ZIPFILE_DOCS = [
    pytest.param(dict(), id="stored"),
    pytest.param(dict(method=zipfile.ZIP_DEFLATED), id="deflated"),
    pytest.param(dict(comment=b"archive comment"), id="comments"),
    pytest.param(dict(prefix=b"MZ" + b"\x00" * 62), id="prefix"),
    pytest.param(
        dict(prefix=b"#!/bin/sh\n", method=zipfile.ZIP_DEFLATED, comment=b"c" * 300), id="prefix-deflated-comment"
    ),
]


@pytest.mark.parametrize("options", ZIPFILE_DOCS)
def test_ranges_match_zipfile(options):
    doc = write_zip(SAMPLE, **options)
    members = vantrel.collection_members(doc)
    assert members == expected_members(doc)
    check_member_ranges(doc, members)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        assert vantrel.central_directory_range(doc)[0] == zf.start_dir
        for info in zf.infolist():
            start, end = raw_range(doc, info)
            if info.compress_type == zipfile.ZIP_STORED:
                assert doc[start:end] == zf.read(info)
            else:
                assert zlib.decompress(doc[start:end], -15) == zf.read(info)
        manifest = zf.getinfo(MANIFEST)
        raw_store = doc[slice(*raw_range(doc, manifest))]
    assert vantrel.read_manifest(doc) == raw_store
    assert vantrel.verify(doc) == {"has_manifest": True, "manifest_len": len(raw_store), "is_valid_zip": True}


def test_data_descriptors_give_empty_ranges():
    # Written to a stream that cannot seek, zipfile leaves the local sizes 0.
    doc = write_zip(SAMPLE, method=zipfile.ZIP_DEFLATED, stream=True)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        infos = sorted(zf.infolist(), key=lambda info: info.header_offset)
        assert all(info.flag_bits & 0x08 for info in infos)
        starts = {info.filename: raw_range(doc, info)[0] for info in infos}
    assert vantrel.collection_members(doc) == [(name, starts[name], 0) for name, _, _ in SAMPLE if name != MANIFEST]
    assert vantrel.read_manifest(doc) == b""
