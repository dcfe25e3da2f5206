"""Tiny ZIP archives from named fields, for crafting the odd ones.

Every record is written field by field, so a test can state exactly which field
is odd. ``build`` lays members out and reports where everything landed.
"""

from __future__ import annotations

import io
import struct
import zlib
from dataclasses import dataclass, field
from typing import Optional, Sequence

LOCAL_SIG = 0x04034B50
CENTRAL_SIG = 0x02014B50
END_SIG = 0x06054B50
LOCAL_LEN = 30
CENTRAL_LEN = 46
END_LEN = 22


@dataclass
class Member:
    name: bytes
    data: bytes = b""
    method: int = 0
    flags: int = 0
    local_extra: bytes = b""
    central_extra: bytes = b""
    comment: bytes = b""
    # Overrides for the local header's compressed size (None: len(data)).
    local_size: Optional[int] = None
    # Overrides for the central record's fields (None: the real value).
    central_size: Optional[int] = None
    local_header_offset: Optional[int] = None
    # Bytes after the data, before the next local header.
    trailer: bytes = b""


def local_header(m: Member) -> bytes:
    size = len(m.data) if m.local_size is None else m.local_size
    return (
        struct.pack(
            "<IHHHHHIIIHH",
            LOCAL_SIG,
            20,  # version needed to extract
            m.flags,
            m.method,
            0,  # last mod file time
            0,  # last mod file date
            zlib.crc32(m.data),
            size,  # compressed size
            size,  # uncompressed size
            len(m.name),
            len(m.local_extra),
        )
        + m.name
        + m.local_extra
    )


def central_record(m: Member, offset: int) -> bytes:
    size = len(m.data) if m.central_size is None else m.central_size
    if m.local_header_offset is not None:
        offset = m.local_header_offset
    return (
        struct.pack(
            "<IHHHHHHIIIHHHHHII",
            CENTRAL_SIG,
            20,  # version made by
            20,  # version needed to extract
            m.flags,
            m.method,
            0,
            0,
            zlib.crc32(m.data),
            size,
            size,
            len(m.name),
            len(m.central_extra),
            len(m.comment),
            0,  # disk number start
            0,  # internal file attributes
            0,  # external file attributes
            offset,
        )
        + m.name
        + m.central_extra
        + m.comment
    )


def end_record(
    entries: int, cd_size: int, cd_offset: int, comment: bytes = b"", comment_len: Optional[int] = None
) -> bytes:
    return (
        struct.pack(
            "<IHHHHIIH",
            END_SIG,
            0,
            0,
            entries,
            entries,
            cd_size,
            cd_offset,
            len(comment) if comment_len is None else comment_len,
        )
        + comment
    )


@dataclass
class Archive:
    data: bytes
    local_offsets: list  # per member, in member order
    data_starts: list
    cd_offset: int
    eocd_offset: int
    cd_record_offsets: list = field(default_factory=list)  # per member


def build(
    members: Sequence[Member] = (),
    *,
    prefix: bytes = b"",
    comment: bytes = b"",
    central_order: Optional[Sequence[int]] = None,
    cd_trailer: bytes = b"",
    entries: Optional[int] = None,
    cd_offset: Optional[int] = None,
    cd_size: Optional[int] = None,
    comment_len: Optional[int] = None,
) -> Archive:
    """Lays out prefix, local headers with data, the central directory (in
    central_order, default member order), cd_trailer and the end record."""
    body = bytearray(prefix)
    local_offsets, data_starts = [], []
    for m in members:
        local_offsets.append(len(body))
        body += local_header(m)
        data_starts.append(len(body))
        body += m.data + m.trailer
    real_cd_offset = len(body)
    order = range(len(members)) if central_order is None else central_order
    record_offsets = [0] * len(members)
    for i in order:
        record_offsets[i] = len(body)
        body += central_record(members[i], local_offsets[i])
    real_cd_size = len(body) - real_cd_offset
    body += cd_trailer
    eocd_offset = len(body)
    body += end_record(
        len(order) if entries is None else entries,
        real_cd_size if cd_size is None else cd_size,
        real_cd_offset if cd_offset is None else cd_offset,
        comment,
        comment_len,
    )
    return Archive(bytes(body), local_offsets, data_starts, real_cd_offset, eocd_offset, record_offsets)


def patch(data: bytes, offset: int, fmt: str, value: int) -> bytes:
    """data with the little-endian field fmt ('H' or 'I') at offset set to value."""
    out = bytearray(data)
    struct.pack_into("<" + fmt, out, offset, value)
    return bytes(out)


class Unseekable(io.RawIOBase):
    """A write-only stream: zipfile then writes data descriptors after each member."""

    def __init__(self):
        self.buffer = io.BytesIO()

    def writable(self):
        return True

    def write(self, data):
        return self.buffer.write(data)


EMPTY_ARCHIVE = end_record(0, 0, 0)


def zip64_end(at: int, entries: int, cd_size: int, cd_offset: int, gap: bytes = b"") -> bytes:
    """A ZIP64 end record placed at offset at, then gap, then a locator pointing at
    the record: what streaming writers put between the records and the end record."""
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, at, 1)
    return record + gap + locator
