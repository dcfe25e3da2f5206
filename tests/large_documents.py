"""Large ZIP documents that cost no disk: one stored member of zeros that lies in
a hole of a sparse file, its local header, central directory header and end
record written around it."""

from __future__ import annotations

import struct
import zlib
from pathlib import Path

GiB = 1 << 30
MEDIA = b"ppt/media/video.bin"

# zlib.crc32(bytes(size)), computed once: a CRC-32 over gibibytes costs seconds.
KNOWN_ZERO_CRCS = {GiB: 0x5B64C2B0, 3 * GiB: 0x480BBE37}


def zeros_crc(size: int) -> int:
    if size in KNOWN_ZERO_CRCS:
        return KNOWN_ZERO_CRCS[size]
    return zlib.crc32(bytes(size))


def write_sparse_document(path: Path, size: int) -> int:
    """Writes the document with a member of `size` zeros to path and returns the
    document's length; the member's data is a hole."""
    crc = zeros_crc(size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, size, size, len(MEDIA), 0) + MEDIA
    cd_offset = len(local) + size
    central = (
        struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, size, size, len(MEDIA), 0, 0, 0, 0, 0, 0)
        + MEDIA
    )
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_offset, 0)
    with open(path, "wb") as file:
        file.write(local)
        file.seek(cd_offset)
        file.write(central + end)
    return cd_offset + len(central) + len(end)
