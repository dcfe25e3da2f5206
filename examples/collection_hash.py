"""The collection-hash workflow for ZIP-based documents, as C2PA describes it.

1. Embed a zero-filled placeholder store of the final size.
2. Hash: for each member, its local file header, its stored data and any data
   descriptor; for the central directory, every central directory header (less
   the CRC-32 field of the manifest member's own header), then the end record.
3. Make the real store, which records those hashes, at exactly that size, and
   embed it into the same original document that the placeholder went into.
4. Check: every hashed range and the central directory start where they were
   hashed, and hash to the same digests.

Embedding the real store into the placeholder's result instead rebuilds that
document (removal runs first): bytes before the first member, such as a
self-extracting stub, are dropped, so every range and the central directory
move back by their length; central directory records that were not in the order
of their local headers are put in that order. check_nothing_moved catches both.

vantrel reports each member's stored data only (collection_members), as its
local file header describes it. This example reads the rest from the archive's
own records: the central directory headers from central_directory_range on,
the local file header before each data range, and any data descriptor after
it. A member written with a data descriptor and zero sizes in its local header
has an empty data range; its central directory header holds the real size.

The document is an OOXML package, so it declares the media type application/c2pa
in [Content_Types].xml before anything is hashed: vantrel never edits members.
"""

from __future__ import annotations

import hashlib
import io
import json
import struct
import zipfile
from dataclasses import dataclass
from typing import NamedTuple

import vantrel

STORE_SIZE = 2048  # reserved for the real store, which a signer sizes in advance

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")  # 30 bytes + name + extra field
CENTRAL_HEADER = struct.Struct("<IHHHHHHIIIHHHHHII")  # 46 bytes + name + extra + comment
LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
DESCRIPTOR_SIG = b"PK\x07\x08"  # optional before a data descriptor's 12 bytes
CRC_FIELD = slice(16, 20)  # of a central directory header
HAS_DESCRIPTOR = 0x0008  # general purpose bit 3: sizes and CRC-32 follow the data


@dataclass(frozen=True)
class CentralHeader:
    name: str
    start: int  # where the header lies in the document
    end: int
    flags: int
    crc32: int
    compressed_size: int
    local_header_offset: int


class Hashed(NamedTuple):
    what: str
    start: int
    end: int
    sha256: str


class SignatureWouldBreak(Exception):
    """Hashed bytes moved or changed between the placeholder and the real store."""


def central_headers(doc: bytes) -> tuple[list[CentralHeader], int]:
    """The central directory headers, in their order, and the end record's offset."""
    offset, _ = vantrel.central_directory_range(doc)
    headers = []
    while doc[offset : offset + 4] == CENTRAL_SIG:
        fields = CENTRAL_HEADER.unpack_from(doc, offset)
        name_len, extra_len, comment_len = fields[10:13]
        name_start = offset + CENTRAL_HEADER.size
        end = name_start + name_len + extra_len + comment_len
        header = CentralHeader(
            name=doc[name_start : name_start + name_len].decode("utf-8"),
            start=offset,
            end=end,
            flags=fields[3],
            crc32=fields[7],
            compressed_size=fields[8],
            local_header_offset=fields[16],
        )
        headers.append(header)
        offset = end
    # As in any document that zipfile and most tools write, the end record
    # follows the last header directly.
    assert doc[offset : offset + 4] == END_SIG, "bytes before the end record"
    return headers, offset


def descriptor_length(doc: bytes, offset: int, crc32: int) -> int:
    """A data descriptor's length: 12 bytes, or 16 with its optional signature."""
    signed = doc[offset : offset + 4] == DESCRIPTOR_SIG
    if signed and struct.unpack_from("<I", doc, offset + 4)[0] == crc32:
        return 16
    return 12


def sha256(*parts: bytes) -> str:
    digest = hashlib.sha256()
    for part in parts:
        digest.update(part)
    return digest.hexdigest()


def member_hashes(doc: bytes, headers: list[CentralHeader]) -> list[Hashed]:
    """Per member but the manifest: its local file header, stored data and any
    data descriptor."""
    manifest = vantrel.manifest_path()
    # collection_members lists the members in the order of their local headers.
    kept = [h for h in headers if h.name != manifest]
    in_local_order = sorted(kept, key=lambda h: h.local_header_offset)
    members = vantrel.collection_members(doc)
    assert [name for name, _, _ in members] == [h.name for h in in_local_order]
    hashed = []
    for (name, start, length), header in zip(members, in_local_order):
        local = header.local_header_offset
        name_len, extra_len = LOCAL_HEADER.unpack_from(doc, local)[9:]
        assert doc[local : local + 4] == LOCAL_SIG
        assert local + LOCAL_HEADER.size + name_len + extra_len == start
        end = start + length
        if header.flags & HAS_DESCRIPTOR:
            # The local header's sizes may be zero, and the data range empty.
            end = start + header.compressed_size
            end += descriptor_length(doc, end, header.crc32)
        hashed.append(Hashed(name, local, end, sha256(doc[local:end])))
    return hashed


def central_directory_hash(doc: bytes, headers: list[CentralHeader], end: int) -> Hashed:
    """Every central directory header, less the manifest member's CRC-32, then
    the end record."""
    parts = []
    for header in headers:
        entry = doc[header.start : header.end]
        if header.name == vantrel.manifest_path():
            # It changes with the store's bytes: the one field left out.
            parts += [entry[: CRC_FIELD.start], entry[CRC_FIELD.stop :]]
        else:
            parts.append(entry)
    start, _ = vantrel.central_directory_range(doc)
    return Hashed("central directory", start, len(doc), sha256(*parts, doc[end:]))


def hashed_ranges(doc: bytes) -> list[Hashed]:
    """What the C2PA collection hash and central directory hash cover, with digests."""
    headers, end_record = central_headers(doc)
    return [*member_hashes(doc, headers), central_directory_hash(doc, headers, end_record)]


def real_store(hashed: list[Hashed], size: int) -> bytes:
    """A stand-in for the signed manifest store that a C2PA toolkit would build
    around these hashes, padded to the reserved size."""
    claim = json.dumps({"alg": "sha256", "hashes": [h._asdict() for h in hashed]}).encode()
    if len(claim) > size:
        raise ValueError(f"the store needs {len(claim)} bytes; only {size} are reserved")
    return claim + b" " * (size - len(claim))


class Pipe:
    """A stream that cannot seek: zipfile then writes a data descriptor after each
    member, with zero sizes in its local header, as many office suites do."""

    def __init__(self) -> None:
        self.data = bytearray()

    def write(self, b: bytes, /) -> int:
        self.data += b
        return len(b)

    def flush(self) -> None:
        pass

    def close(self) -> None:
        pass


# The caller's part: declare the store's media type before anything is hashed.
CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Default Extension="c2pa" ContentType="application/c2pa"/>
</Types>
"""


RELATIONSHIPS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>
"""

PARTS = {
    "[Content_Types].xml": CONTENT_TYPES,
    "_rels/.rels": RELATIONSHIPS,
    "word/document.xml": "<document>" + "Once upon a time. " * 40 + "</document>",
}


def ooxml_package(streamed: bool) -> bytes:
    out = Pipe() if streamed else io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, text in PARTS.items():
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            zf.writestr(info, text)
    return bytes(out.data) if isinstance(out, Pipe) else out.getvalue()


def check_nothing_moved(hashed: list[Hashed], signed: bytes) -> None:
    """Raise SignatureWouldBreak unless every range hashed with the placeholder,
    and the central directory, lie where they did and hash as they did."""
    now = {h.what: h for h in hashed_ranges(signed)}
    *members, central = hashed
    moved = [
        f"{h.what}: hashed at {h.start}..{h.end}, now at {now[h.what].start}..{now[h.what].end}"
        for h in members
        if h.what in now and (now[h.what].start, now[h.what].end) != (h.start, h.end)
    ]
    central_start, _ = vantrel.central_directory_range(signed)
    if central_start != central.start:
        moved.append(f"central directory: hashed at {central.start}, now at {central_start}")
    if moved:
        raise SignatureWouldBreak(
            "hashed bytes moved, so the signature cannot match: " + "; ".join(moved)
            + ". Embed the real store into the document that the placeholder went into."
        )
    changed = [h.what for h in hashed if now.get(h.what) != h]
    if changed:
        raise SignatureWouldBreak("hashed bytes changed: " + ", ".join(changed))


def sign(doc: bytes) -> bytes:
    """The signer's side, from the unsigned document to the signed one."""
    with_placeholder = vantrel.embed_manifest(doc, bytes(STORE_SIZE))
    hashed = hashed_ranges(with_placeholder)
    store = real_store(hashed, STORE_SIZE)
    # Into the same document as the placeholder: both calls do the same work,
    # and only the store's bytes and its CRC-32 differ.
    signed = vantrel.embed_manifest(doc, store)
    check_nothing_moved(hashed, signed)
    if vantrel.read_manifest(signed) != store:
        raise SignatureWouldBreak("the store did not read back")
    return signed


def with_stub(doc: bytes, stub: bytes) -> bytes:
    """The package behind a self-extracting stub, its offsets counted from the
    stub's first byte, as zipfile writes it when appending to a file."""
    out = io.BytesIO(stub)
    out.seek(0, io.SEEK_END)
    with zipfile.ZipFile(out, "a") as zf, zipfile.ZipFile(io.BytesIO(doc)) as source:
        for info in source.infolist():
            zf.writestr(info, source.read(info))
    return out.getvalue()


STUB = b"#!/bin/sh\necho 'a self-extracting stub'\nexit 0\n"


def show(title: str, doc: bytes) -> None:
    reported = {name: (start, length) for name, start, length in vantrel.collection_members(doc)}
    reported["central directory"] = vantrel.central_directory_range(doc)
    print(title)
    print(f"  {'':<20} {'vantrel reports':<16} {'C2PA hashes':<16} sha256")
    for h in hashed_ranges(doc):
        start, length = reported[h.what]
        ranges = f"{start}..{start + length}", f"{h.start}..{h.end}"
        print(f"  {h.what:<20} {ranges[0]:<16} {ranges[1]:<16} {h.sha256[:16]}")


def main() -> None:
    for title, doc in [
        ("written to a file: the local headers give the sizes", ooxml_package(streamed=False)),
        ("streamed: data descriptors give the sizes, so vantrel's ranges are empty", ooxml_package(streamed=True)),
        (f"behind a {len(STUB)}-byte self-extracting stub", with_stub(ooxml_package(streamed=False), STUB)),
    ]:
        show(title, sign(doc))
    print("placeholder and real store: every hashed range and digest is the same")


if __name__ == "__main__":
    main()
