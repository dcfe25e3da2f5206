"""vantrel_c2pa.fill_placeholder: the real store where the zero-filled
placeholder was, every other byte where it was, and the refusals."""

from __future__ import annotations

import io
import struct
import zipfile
import zlib
from dataclasses import replace

import c2pa_reference
import pytest
import vantrel
import vantrel_c2pa
from messages import (
    EOCD_NOT_FOUND,
    MANIFEST,
    MANIFEST_BYTES,
    MANIFEST_CENTRAL_EXTRA,
    MANIFEST_COMPRESSED,
    MANIFEST_FLAGS,
    MANIFEST_LOCAL_EXTRA,
    MANIFEST_REPEATED,
    NO_RECORD,
    NOT_ZERO,
    SIZE_DIFFERS,
    STORE_MISSING,
    disagree,
    member_refused,
    unhashed,
)
from raising import type_error_exactly
from zipbuild import Member, Unseekable, build, patch

fill_placeholder = vantrel_c2pa.fill_placeholder
SIZE = 64
STORE = bytes(range(SIZE))


def zipfile_document(streamed: bool, prefix: bytes = b"") -> bytes:
    out = Unseekable() if streamed else io.BytesIO()
    out.write(prefix)
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("OEBPS/text.xhtml", "<p>Hello</p>" * 20, zipfile.ZIP_DEFLATED)
    return out.buffer.getvalue() if streamed else out.getvalue()


DOCUMENTS = {
    "sizes in local headers": lambda: zipfile_document(streamed=False),
    "data descriptors": lambda: zipfile_document(streamed=True),
}


@pytest.mark.parametrize("make", DOCUMENTS.values(), ids=DOCUMENTS)
def test_only_the_store_and_its_crc_fields_change(make):
    placeholder = vantrel.embed_manifest(make(), bytes(SIZE))
    filled = fill_placeholder(placeholder, STORE)
    changed = [i for i, (a, b) in enumerate(zip(placeholder, filled)) if a != b]
    with zipfile.ZipFile(io.BytesIO(filled)) as zf:
        info = zf.getinfo(MANIFEST)
        assert zf.testzip() is None  # both CRC-32 fields are the store's
        assert zf.read(MANIFEST) == STORE
    data_start = info.header_offset + 30 + len(MANIFEST_BYTES)
    central = filled.rindex(b"PK\x01\x02")  # embed_manifest writes its record last
    allowed = {
        *range(info.header_offset + 14, info.header_offset + 18),
        *range(data_start, data_start + SIZE),
        *range(central + 16, central + 20),
    }
    assert len(filled) == len(placeholder) and set(changed) <= allowed
    # What a validator hashes is what the signer hashed, by an independent parser.
    for doc in (placeholder, filled):
        assert c2pa_reference.hashed_ranges(doc) == vantrel_c2pa.hashed_ranges(doc)
    members, central_ranges = c2pa_reference.hashed_ranges(filled)
    for ranges in ([(s, n) for _, s, n in members], central_ranges):
        assert [filled[s : s + n] for s, n in ranges] == [placeholder[s : s + n] for s, n in ranges]


def test_an_empty_placeholder_takes_an_empty_store():
    placeholder = vantrel.embed_manifest(zipfile_document(streamed=False), b"")
    assert fill_placeholder(placeholder, b"") == placeholder


WITH_PLACEHOLDER = vantrel.embed_manifest(zipfile_document(streamed=False), bytes(SIZE))
TWO_STORES = build([Member(b"a", b"alpha"), Member(MANIFEST_BYTES, bytes(4)), Member(MANIFEST_BYTES, bytes(4))]).data
STUB = b"#!/bin/sh\nexit 0\n"
# The placeholder's member behind a data descriptor: zero CRC-32 and sizes in the
# local header, the real ones in the 16 bytes after the data.
DEFERRED = Member(MANIFEST_BYTES, bytes(4), flags=0x08, local_size=0)
DESCRIPTOR = struct.pack("<IIII", 0x08074B50, zlib.crc32(bytes(4)), 4, 4)
# An Info-ZIP Unicode Path extra field naming the store "a".
UNICODE_PATH = struct.pack("<HHBI", 0x7075, 5 + 1, 1, zlib.crc32(MANIFEST_BYTES)) + b"a"


def placeholder_header_at() -> int:
    with zipfile.ZipFile(io.BytesIO(WITH_PLACEHOLDER)) as zf:
        return zf.getinfo(MANIFEST).header_offset


def local_field_changed(field: int, fmt: str, value: int) -> bytes:
    """WITH_PLACEHOLDER with one field of the store's local header changed."""
    return patch(WITH_PLACEHOLDER, placeholder_header_at() + field, fmt, value)


def descriptor_document() -> tuple[bytes, int]:
    """DEFERRED followed by DESCRIPTOR, and where the descriptor begins."""
    archive = build([replace(DEFERRED, trailer=DESCRIPTOR)])
    return archive.data, archive.data.index(DESCRIPTOR)


# hashed_ranges refuses these first, with its messages: fill_placeholder fills
# only a document whose every byte a signer could have hashed.
HASHING_REFUSED = [
    pytest.param(
        vantrel.embed_manifest(zipfile_document(streamed=False, prefix=STUB), bytes(SIZE)),
        STORE,
        unhashed(0, NO_RECORD),
        id="behind a stub",
    ),
    pytest.param(
        local_field_changed(6, "H", 0x0800),
        STORE,
        member_refused(placeholder_header_at(), disagree("general purpose flags")),
        id="flags that disagree",
    ),
    pytest.param(
        local_field_changed(14, "I", 1),
        STORE,
        member_refused(placeholder_header_at(), disagree("CRC-32")),
        id="CRC-32s that disagree",
    ),
    pytest.param(
        local_field_changed(18, "I", SIZE - 1),
        STORE,
        member_refused(placeholder_header_at(), disagree("compressed size")),
        id="a local compressed size of its own",
    ),
    pytest.param(
        descriptor_document()[0],
        bytes(4),
        member_refused(0, MANIFEST_FLAGS),
        id="a data descriptor after the store",
    ),
    # A store in another form than embed_manifest writes.
    pytest.param(
        TWO_STORES, bytes(4), member_refused(TWO_STORES.rindex(b"PK\x03\x04"), MANIFEST_REPEATED), id="two stores"
    ),
    pytest.param(
        build([Member(MANIFEST_BYTES, bytes(4), method=8)]).data,
        bytes(4),
        member_refused(0, MANIFEST_COMPRESSED),
        id="compressed",
    ),
    pytest.param(
        build([Member(MANIFEST_BYTES, bytes(4), flags=0x01)]).data,
        bytes(4),
        member_refused(0, MANIFEST_FLAGS),
        id="encrypted",
    ),
    pytest.param(
        build([DEFERRED]).data,
        bytes(4),
        member_refused(0, MANIFEST_FLAGS),
        id="deferred to a descriptor that is not there",
    ),
    pytest.param(
        build([Member(b"a", b"1"), Member(MANIFEST_BYTES, bytes(4), local_extra=UNICODE_PATH)]).data,
        bytes(4),
        member_refused(32, MANIFEST_LOCAL_EXTRA),
        id="an extra field in its local header",
    ),
    pytest.param(
        build([Member(b"a", b"1"), Member(MANIFEST_BYTES, bytes(4), central_extra=UNICODE_PATH)]).data,
        bytes(4),
        member_refused(32, MANIFEST_CENTRAL_EXTRA),
        id="an extra field in its central record",
    ),
]

REFUSED = [
    *HASHING_REFUSED,
    pytest.param(zipfile_document(streamed=False), STORE, STORE_MISSING, id="no store"),
    pytest.param(vantrel.embed_manifest(zipfile_document(streamed=False), STORE), STORE, NOT_ZERO, id="a real store"),
    pytest.param(WITH_PLACEHOLDER, STORE + b"!", SIZE_DIFFERS, id="one byte longer"),
    pytest.param(WITH_PLACEHOLDER, STORE[:-1], SIZE_DIFFERS, id="one byte shorter"),
    pytest.param(b"not a document", STORE, EOCD_NOT_FOUND, id="no end record"),
]


@pytest.mark.parametrize("document, store, message", REFUSED)
def test_refusals(document, store, message):
    before = bytes(document)
    with pytest.raises(ValueError) as raised:
        fill_placeholder(document, store)
    assert type(raised.value) is ValueError and raised.value.args == (message,)
    assert document == before


class BytesSubclass(bytes):
    pass


ARGUMENT_ERRORS = [
    pytest.param(
        (WITH_PLACEHOLDER,),
        {},
        "fill_placeholder() missing 1 required positional argument: 'store'",
        id="missing store",
    ),
    pytest.param(
        (), {}, "fill_placeholder() missing 2 required positional arguments: 'document' and 'store'", id="missing both"
    ),
    pytest.param(
        (WITH_PLACEHOLDER, STORE, STORE),
        {},
        "fill_placeholder() takes 2 positional arguments but 3 were given",
        id="too many",
    ),
    pytest.param(
        (WITH_PLACEHOLDER, STORE),
        {"zip": b""},
        "fill_placeholder() got an unexpected keyword argument 'zip'",
        id="unexpected",
    ),
    pytest.param(
        (1, "x"),
        {},
        "argument 'document': a bytes-like object is required, not 'int'",
        id="document first",
    ),
    pytest.param(
        (bytearray(WITH_PLACEHOLDER), memoryview(STORE * 2)[::2]),
        {},
        "argument 'store': 'memoryview' object is not C-contiguous: its bytes are read as one run, in order",
        id="store",
    ),
]


@pytest.mark.parametrize("args, kwargs, message", ARGUMENT_ERRORS)
def test_argument_errors(args, kwargs, message):
    type_error_exactly(message, fill_placeholder, *args, **kwargs)


def test_keywords_and_bytes_subclasses_give_the_same_result():
    expected = fill_placeholder(WITH_PLACEHOLDER, STORE)
    assert fill_placeholder(document=WITH_PLACEHOLDER, store=STORE) == expected
    assert fill_placeholder(BytesSubclass(WITH_PLACEHOLDER), BytesSubclass(STORE)) == expected
    assert type(expected) is bytes
