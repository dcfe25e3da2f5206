"""read_manifest, verify and collection_members on crafted and on zipfile-written
archives."""

from __future__ import annotations

import io
import zlib
import zipfile
from dataclasses import dataclass
from typing import Callable, Union

import pytest

import vantrel
from rawzip import MANIFEST, check_member_ranges, expected_members, raw_range
from zipbuild import EMPTY_ARCHIVE, LOCAL_SIG, Member, Unseekable, build, patch

M = MANIFEST.encode()

EOCD_NOT_FOUND = "ZIP end-of-central-directory record not found"
MALFORMED = "ZIP archive is truncated or malformed"
OUT_OF_RANGE = "ZIP central directory offset out of range"


@dataclass
class Case:
    doc: bytes
    # The store's bytes, None when absent, or the ValueError message.
    manifest: Union[bytes, None, str]
    # (name, start, length) tuples, or the ValueError message.
    members: Union[list, str]


def deflate(data: bytes) -> bytes:
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def break_signature(doc: bytes, local_offset: int) -> bytes:
    return patch(doc, local_offset, "I", LOCAL_SIG ^ 0xFF)


# Each builder returns a Case. Offsets come from the built archive, so a row states
# only what is odd about it.

def empty_bytes():
    return Case(b"", EOCD_NOT_FOUND, EOCD_NOT_FOUND)


def lone_end_record():
    return Case(EMPTY_ARCHIVE, None, [])


def manifest_only():
    return Case(build([Member(M, b"store")]).data, b"store", [])


def empty_data():
    a = build([Member(M), Member(b"empty.txt")])
    return Case(a.data, b"", [("empty.txt", a.data_starts[1], 0)])


def compressed_as_is():
    store, text = deflate(b"store " * 20), deflate(b"text " * 30)
    a = build([Member(M, store, method=8), Member(b"text.txt", text, method=8)])
    return Case(a.data, store, [("text.txt", a.data_starts[1], len(text))])


def sizes_after_data():
    # Bit 3 set, sizes 0 in the local header: the local header alone decides, so
    # the data range is empty although the bytes follow it.
    a = build([Member(M, b"store", flags=8, local_size=0),
               Member(b"doc.xml", b"<doc/>", flags=8, local_size=0)])
    return Case(a.data, b"", [("doc.xml", a.data_starts[1], 0)])


def local_extra_longer():
    a = build([Member(M, b"store", local_extra=b"L" * 9),
               Member(b"a.txt", b"aaa", local_extra=b"L" * 4, central_extra=b"C" * 12)])
    return Case(a.data, b"store", [("a.txt", a.data_starts[1], 3)])


def local_extra_shorter():
    a = build([Member(b"a.txt", b"aaa", central_extra=b"C" * 20),
               Member(M, b"store", central_extra=b"C" * 8)])
    return Case(a.data, b"store", [("a.txt", a.data_starts[0], 3)])


def gap_before_next_header():
    a = build([Member(b"a.txt", b"aaa", trailer=b"GAP"), Member(M, b"store", trailer=b"GAP")])
    return Case(a.data, b"store", [("a.txt", a.data_starts[0], 3)])


def ends_at_next_header():
    # The stated size takes in the trailer: the data ends exactly at the next header.
    a = build([Member(M, b"store", trailer=b"++", local_size=7), Member(b"b.txt", b"b")])
    return Case(a.data, b"store++", [("b.txt", a.data_starts[1], 1)])


def one_past_next_header():
    a = build([Member(M, b"store", trailer=b"++", local_size=8), Member(b"b.txt", b"b")])
    return Case(a.data, OUT_OF_RANGE, OUT_OF_RANGE)


def last_ends_at_cd_offset():
    a = build([Member(b"a.txt", b"a"), Member(M, b"store", trailer=b"++", local_size=7)])
    return Case(a.data, b"store++", [("a.txt", a.data_starts[0], 1)])


def last_one_past_cd_offset():
    a = build([Member(b"a.txt", b"a"), Member(M, b"store", trailer=b"++", local_size=8)])
    return Case(a.data, OUT_OF_RANGE, OUT_OF_RANGE)


def manifest_missing_signature():
    a = build([Member(b"a.txt", b"a"), Member(M, b"store")])
    return Case(break_signature(a.data, a.local_offsets[1]), MALFORMED, MALFORMED)


def other_missing_signature():
    # Only the manifest member's local header is read by read_manifest.
    a = build([Member(b"a.txt", b"a"), Member(M, b"store")])
    return Case(break_signature(a.data, a.local_offsets[0]), b"store", MALFORMED)


def manifest_header_cut_short():
    # The last header keeps only its signature; the fields it lacks are read from
    # the central directory behind it, and the data they state runs past cd_offset.
    a = build([Member(b"a.txt", b"a"), Member(M)])
    new_cd_offset = a.local_offsets[1] + 4
    doc = a.data[:new_cd_offset] + a.data[a.cd_offset:]
    doc = patch(doc, len(doc) - 22 + 16, "I", new_cd_offset)  # offset of start of central directory
    return Case(doc, OUT_OF_RANGE, OUT_OF_RANGE)


def duplicate_manifest_lower_offset_wins():
    # Central order lists the later one first; the local header order decides.
    a = build([Member(M, b"first"), Member(b"x.txt", b"x"), Member(M, b"second!")],
              central_order=[2, 1, 0])
    return Case(a.data, b"first", [("x.txt", a.data_starts[1], 1)])


def duplicate_manifest_same_offset():
    # Both records point at the first local header. The first of them in central
    # order has an empty span, so its data cannot fit, although the second reads.
    a = build([Member(M, b"one"), Member(M, b"two", local_header_offset=0)])
    return Case(a.data, OUT_OF_RANGE, OUT_OF_RANGE)


def duplicate_member_same_offset():
    a = build([Member(b"a.txt", b"one"), Member(b"a.txt", b"two", local_header_offset=0), Member(M, b"s")])
    return Case(a.data, b"s", OUT_OF_RANGE)


def near_manifest_names():
    a = build([Member(b"meta-inf/content_credential.c2pa", b"lower"),
               Member(b"/META-INF/content_credential.c2pa", b"slash"),
               Member(b"META-INF/content_credential.c2pa/", b"dir")])
    return Case(a.data, None, [
        ("meta-inf/content_credential.c2pa", a.data_starts[0], 5),
        ("/META-INF/content_credential.c2pa", a.data_starts[1], 5),
        ("META-INF/content_credential.c2pa/", a.data_starts[2], 3),
    ])


def prefix_and_comments():
    a = build([Member("ünï.txt".encode(), b"text", comment=b"member comment"), Member(M, b"store")],
              prefix=b"#!/bin/sh\nexit 0\n", comment=b"archive comment")
    return Case(a.data, b"store", [("ünï.txt", a.data_starts[0], 4)])


CASES: list[Callable[[], Case]] = [
    empty_bytes,
    lone_end_record,
    manifest_only,
    empty_data,
    compressed_as_is,
    sizes_after_data,
    local_extra_longer,
    local_extra_shorter,
    gap_before_next_header,
    ends_at_next_header,
    one_past_next_header,
    last_ends_at_cd_offset,
    last_one_past_cd_offset,
    manifest_missing_signature,
    other_missing_signature,
    manifest_header_cut_short,
    duplicate_manifest_lower_offset_wins,
    duplicate_manifest_same_offset,
    duplicate_member_same_offset,
    near_manifest_names,
    prefix_and_comments,
]

crafted = pytest.mark.parametrize("case", [c() for c in CASES], ids=[c.__name__ for c in CASES])


def raises_exactly(message: str, function, *args):
    with pytest.raises(ValueError) as caught:
        function(*args)
    assert type(caught.value) is ValueError
    assert caught.value.args == (message,)


@crafted
def test_read_manifest(case: Case):
    if isinstance(case.manifest, str):
        raises_exactly(case.manifest, vantrel.read_manifest, case.doc)
        return
    store = vantrel.read_manifest(case.doc)
    assert store == case.manifest
    assert store is None or type(store) is bytes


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


@pytest.mark.parametrize("function", [vantrel.read_manifest, vantrel.verify, vantrel.collection_members],
                         ids=lambda f: f.__name__)
@pytest.mark.parametrize("case", [prefix_and_comments(), empty_data(), lone_end_record()],
                         ids=["prefix_and_comments", "empty_data", "lone_end_record"])
def test_keyword_positional_and_subclass_agree(function, case: Case):
    positional = function(case.doc)
    assert function(zip=case.doc) == positional
    assert function(BytesSubclass(case.doc)) == positional
    assert function(zip=BytesSubclass(case.doc)) == positional


# Cross-checks on archives that zipfile writes.


def write_zip(members, *, prefix=b"", comment=b"", method=zipfile.ZIP_STORED, stream=None):
    """Writes the archive after prefix into one stream, so offsets count from the
    start of the document, as `zip -A` leaves them."""
    out = stream if stream is not None else io.BytesIO()
    out.write(prefix)
    with zipfile.ZipFile(out, "w", compression=method) as zf:
        for name, data, member_comment in members:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = method
            info.comment = member_comment
            zf.writestr(info, data)
        zf.comment = comment
    return out.buffer.getvalue() if stream is not None else out.getvalue()


SAMPLE = [
    ("mimetype", b"application/vnd.oasis.opendocument.text", b""),
    ("content.xml", b"<office:document-content>" + b"words " * 200 + b"</office:document-content>", b"body"),
    ("empty/", b"", b""),
    (MANIFEST, b"\x00\x01fake manifest store\xff" * 3, b""),
    ("Pictures/ünï.png", bytes(range(256)) * 4, b"a picture"),
]

ZIPFILE_DOCS = {
    "stored": dict(),
    "deflated": dict(method=zipfile.ZIP_DEFLATED),
    "comments": dict(comment=b"archive comment"),
    "prefix": dict(prefix=b"MZ" + b"\x00" * 62),
    "prefix-deflated-comment": dict(prefix=b"#!/bin/sh\n", method=zipfile.ZIP_DEFLATED, comment=b"c" * 300),
}


@pytest.mark.parametrize("options", ZIPFILE_DOCS.values(), ids=ZIPFILE_DOCS.keys())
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
    doc = write_zip(SAMPLE, method=zipfile.ZIP_DEFLATED, stream=Unseekable())
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        infos = sorted(zf.infolist(), key=lambda info: info.header_offset)
        assert all(info.flag_bits & 0x08 for info in infos)
        starts = {info.filename: raw_range(doc, info)[0] for info in infos}
    assert vantrel.collection_members(doc) == [
        (name, starts[name], 0) for name, _, _ in SAMPLE if name != MANIFEST
    ]
    assert vantrel.read_manifest(doc) == b""
