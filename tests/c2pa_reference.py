"""The C2PA hash ranges computed in Python from the archive's own records, to
check vantrel_c2pa.hashed_ranges against: the parser that signers used to copy
out of examples/collection_hash.py before the module offered the ranges.

Only for documents that tools write: the end record directly after the last
central directory header, no bytes between members, no end record signature in
the archive comment. It reads the records with struct alone, so that it checks
vantrel from outside.
"""

from __future__ import annotations

import struct
from dataclasses import dataclass

from messages import MANIFEST

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")  # 30 bytes + name + extra field
CENTRAL_HEADER = struct.Struct("<IHHHHHHIIIHHHHHII")  # 46 bytes + name + extra + comment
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


def central_headers(doc: bytes) -> tuple[list[CentralHeader], int]:
    """The central directory headers, in their order, and the end record's offset."""
    (offset,) = struct.unpack_from("<I", doc, doc.rindex(END_SIG) + 16)
    headers = []
    while doc[offset : offset + 4] == CENTRAL_SIG:
        fields = CENTRAL_HEADER.unpack_from(doc, offset)
        name_len, extra_len, comment_len = fields[10:13]
        name_start = offset + CENTRAL_HEADER.size
        end = name_start + name_len + extra_len + comment_len
        headers.append(
            CentralHeader(
                name=doc[name_start : name_start + name_len].decode("utf-8"),
                start=offset,
                end=end,
                flags=fields[3],
                crc32=fields[7],
                compressed_size=fields[8],
                local_header_offset=fields[16],
            )
        )
        offset = end
    assert doc[offset : offset + 4] == END_SIG, "bytes before the end record"
    return headers, offset


def descriptor_length(doc: bytes, offset: int, crc32: int) -> int:
    """A data descriptor's length: 12 bytes, or 16 with its optional signature."""
    signed = doc[offset : offset + 4] == DESCRIPTOR_SIG
    if signed and struct.unpack_from("<I", doc, offset + 4)[0] == crc32:
        return 16
    return 12


def member_ranges(doc: bytes, headers: list[CentralHeader]) -> list[tuple[str, int, int]]:
    """Per member but the manifest, in local-header order: its local file header,
    stored data and any data descriptor, as (name, start, length)."""
    kept = sorted((h for h in headers if h.name != MANIFEST), key=lambda h: h.local_header_offset)
    ranges = []
    for header in kept:
        local = header.local_header_offset
        fields = LOCAL_HEADER.unpack_from(doc, local)
        flags, local_size, name_len, extra_len = fields[2], fields[7], fields[9], fields[10]
        start = local + LOCAL_HEADER.size + name_len + extra_len
        if flags & HAS_DESCRIPTOR:
            # The local header's sizes may be zero; the central header's are real.
            end = start + header.compressed_size
            end += descriptor_length(doc, end, header.crc32)
        else:
            end = start + local_size
        ranges.append((header.name, local, end - local))
    return ranges


def central_directory_ranges(doc: bytes, headers: list[CentralHeader], end_record: int) -> list[tuple[int, int]]:
    """Every central directory header, less the manifest member's CRC-32, then the
    end record, as (start, length) with touching ranges joined."""
    pieces = []
    for header in headers:
        if header.name == MANIFEST:
            pieces += [(header.start, header.start + CRC_FIELD.start), (header.start + CRC_FIELD.stop, header.end)]
        else:
            pieces.append((header.start, header.end))
    pieces.append((end_record, len(doc)))
    joined: list[list[int]] = []
    for start, end in pieces:
        if joined and joined[-1][1] == start:
            joined[-1][1] = end
        else:
            joined.append([start, end])
    return [(start, end - start) for start, end in joined]


def hashed_ranges(doc: bytes) -> tuple[list[tuple[str, int, int]], list[tuple[int, int]]]:
    headers, end_record = central_headers(doc)
    return member_ranges(doc, headers), central_directory_ranges(doc, headers, end_record)
