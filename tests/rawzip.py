"""Facts about an archive read without vantrel, to check vantrel against.

``raw_range`` reads a member's local header the way any ZIP reader would; the
checks hold for every successful ``collection_members`` result.
"""

from __future__ import annotations

import io
import struct
import zipfile

import vantrel
from messages import MANIFEST


def raw_range(doc: bytes, info: zipfile.ZipInfo) -> tuple[int, int]:
    """(start, end) of the member's stored bytes, as its local header places them
    and its central record sizes them."""
    name_len, extra_len = struct.unpack_from("<HH", doc, info.header_offset + 26)
    start = info.header_offset + 30 + name_len + extra_len
    return start, start + info.compress_size


def expected_members(doc: bytes) -> list[tuple[str, int, int]]:
    """What collection_members should say for an archive zipfile can read and
    whose local headers state the sizes (no data descriptors)."""
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        infos = sorted(zf.infolist(), key=lambda info: info.header_offset)
    members = []
    for info in infos:
        if info.orig_filename == MANIFEST:
            continue
        start, end = raw_range(doc, info)
        members.append((info.orig_filename, start, end - start))
    return members


def check_member_ranges(doc: bytes, members: list[tuple[str, int, int]]) -> None:
    """Ranges ascend, do not overlap, lie in the document and end at or before the
    central directory; the manifest member is never listed."""
    cd_start, _ = vantrel.central_directory_range(doc)
    previous_end = 0
    for name, start, length in members:
        assert name != MANIFEST
        assert length >= 0
        assert start >= previous_end
        previous_end = start + length
    assert previous_end <= cd_start


def check_report_matches_read(doc: bytes) -> None:
    """verify agrees with read_manifest, and never raises."""
    report = vantrel.verify(doc)
    assert list(report) == ["has_manifest", "manifest_len", "is_valid_zip"]
    try:
        store = vantrel.read_manifest(doc)
    except ValueError:
        assert report == {"has_manifest": False, "manifest_len": 0, "is_valid_zip": False}
        return
    if store is None:
        assert report == {"has_manifest": False, "manifest_len": 0, "is_valid_zip": True}
    else:
        assert report == {"has_manifest": True, "manifest_len": len(store), "is_valid_zip": True}
