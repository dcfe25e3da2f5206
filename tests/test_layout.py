"""The layout reader, seen through central_directory_range."""

import io
import struct
import zipfile

import pytest

import vantrel
from zipbuild import (
    CENTRAL_LEN,
    EMPTY_ARCHIVE,
    END_LEN,
    Member,
    build,
    end_record,
    patch,
)

EOCD_NOT_FOUND = "ZIP end-of-central-directory record not found"
MALFORMED = "ZIP archive is truncated or malformed"
ZIP64 = "ZIP64 archives are not supported"
OUT_OF_RANGE = "ZIP central directory offset out of range"
BAD_NAME = "ZIP entry name is not valid UTF-8"

ONE = [Member(b"a.txt", b"hello")]
TWO = [Member(b"a.txt", b"hello"), Member(b"b.txt", b"world!")]


def whole(archive):
    """The range from the archive's central directory to its end."""
    return (archive.cd_offset, len(archive.data) - archive.cd_offset)


def cd_field(archive, index, offset, fmt, value):
    """archive's bytes with a field of member index's central record patched."""
    return patch(archive.data, archive.cd_record_offsets[index] + offset, fmt, value)


def zip64_trailer(cd_offset, cd_size, entries):
    """A ZIP64 end record and locator, as some writers put them before the end record."""
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, cd_size, cd_offset)
    locator = struct.pack("<IIQI", 0x07064B50, 0, cd_offset + cd_size, 1)
    return record + locator


def fake_end_record_comment():
    # An end record hidden at the very end of the real one's comment: it lies
    # highest and its comment length (0) reaches the end, so it is taken.
    return build(ONE, comment=end_record(0, 0, 0))


def after(prefix, archive_bytes):
    return prefix + archive_bytes


def _two_bad_records():
    # First record: name not UTF-8; second: offset beyond the central directory.
    archive = build([Member(b"\xff", b"x"), Member(b"b", b"y", local_header_offset=0x7FFF)])
    return archive.data


def _cases():
    one = build(ONE)
    two = build(TWO)
    c = build(ONE, comment=b"a comment")
    yield "empty input", b"", EOCD_NOT_FOUND
    yield "21 bytes", EMPTY_ARCHIVE[:21], EOCD_NOT_FOUND
    yield "end record without its first byte", EMPTY_ARCHIVE[1:], EOCD_NOT_FOUND
    yield "lone end record", EMPTY_ARCHIVE, (0, 22)
    yield "one member", one.data, whole(one)
    yield "comment counted in the range", c.data, whole(c)
    yield "one byte after the comment", c.data + b"!", EOCD_NOT_FOUND
    yield "comment length one too large", build(ONE, comment=b"abc", comment_len=4).data, EOCD_NOT_FOUND
    yield "comment length one too small", build(ONE, comment=b"abc", comment_len=2).data, EOCD_NOT_FOUND
    f = fake_end_record_comment()
    yield "end record inside the comment wins", f.data, (0, len(f.data))
    s = build(ONE, comment=b"PK\x05\x06 not an end record")
    yield "signature inside the comment", s.data, whole(s)
    long = build(ONE, comment=b"c" * 0xFFFF)
    yield "65535-byte comment", long.data, whole(long)
    yield "second of two archives", one.data + EMPTY_ARCHIVE, (0, len(one.data) + 22)
    yield "second archive's offsets unadjusted", one.data + two.data, MALFORMED
    # ZIP64 markers in the end record are refused before any record is read.
    yield "entries 0xFFFF", build(TWO, entries=0xFFFF).data, ZIP64
    yield "cd size 0xFFFFFFFF", build(TWO, cd_size=0xFFFFFFFF).data, ZIP64
    yield "cd offset 0xFFFFFFFF beats out of range", build(TWO, cd_offset=0xFFFFFFFF).data, ZIP64
    yield "entries 0xFFFF with a broken cd", build(TWO, entries=0xFFFF, cd_offset=3).data, ZIP64
    trailer = zip64_trailer(two.cd_offset, two.eocd_offset - two.cd_offset, 2)
    z = build(TWO, cd_trailer=trailer)
    yield "zip64 records with classic values", z.data, whole(z)
    yield "cd offset one past the end record", build(ONE, cd_offset=one.eocd_offset + 1).data, OUT_OF_RANGE
    yield "cd offset at the end record, no entries", build([], prefix=b"x" * 10, cd_offset=10).data, (10, 22)
    yield "cd offset at the end record, one entry", build(ONE, cd_offset=one.eocd_offset).data, MALFORMED
    yield "more entries stated than present", build(TWO, entries=3).data, MALFORMED
    fewer = build(TWO, entries=1)
    yield "fewer entries stated than present", fewer.data, whole(fewer)
    yield "cd size field plays no part", build(TWO, cd_size=1).data, whole(two)
    yield "wrong record signature", cd_field(two, 1, 0, "I", 0x02014B51), MALFORMED
    yield "local offset 0xFFFFFFFF", cd_field(two, 1, 42, "I", 0xFFFFFFFF), ZIP64
    yield "local offset at cd offset", cd_field(two, 1, 42, "I", two.cd_offset), OUT_OF_RANGE
    below = cd_field(two, 1, 42, "I", two.cd_offset - 1)
    yield "local offset just below cd offset", below, whole(two)
    yield "name not UTF-8", build([Member(b"\x81ber.txt")]).data, BAD_NAME
    yield "name not UTF-8 despite flag 11", build([Member(b"caf\xe9", flags=0x800)]).data, BAD_NAME
    yield "name is a surrogate", build([Member(b"\xed\xa0\x80")]).data, BAD_NAME
    yield "name is overlong", build([Member(b"\xc0\xaf")]).data, BAD_NAME
    yield "name above U+10FFFF", build([Member(b"\xf4\x90\x80\x80")]).data, BAD_NAME
    utf8 = build([Member("Grüße/日本/😀".encode())])
    yield "UTF-8 name", utf8.data, whole(utf8)
    empty_name = build([Member(b"", b"data")])
    yield "empty name", empty_name.data, whole(empty_name)
    # Record lengths that run past the end record; earlier tests win.
    yield "name past the input", cd_field(one, 0, 28, "H", 0xFFFF), MALFORMED
    yield "extra field past the end record", cd_field(one, 0, 30, "H", 40), MALFORMED
    yield "comment past the end record", cd_field(one, 0, 32, "H", 23), MALFORMED
    ends_at_eocd = build(ONE, cd_trailer=b"\0" * 7)
    yield "bytes between last record and end record", ends_at_eocd.data, whole(ends_at_eocd)
    yield "comment field ends exactly at the end record", cd_field(ends_at_eocd, 0, 32, "H", 7), whole(ends_at_eocd)
    runs_past = build([Member(b"\xff")], cd_trailer=b"").data
    yield "bad name tested before the record end", patch(runs_past, len(runs_past) - END_LEN - CENTRAL_LEN - 1 + 32, "H", 99), BAD_NAME
    past_and_high = cd_field(one, 0, 30, "H", 40)
    yield "high offset tested before the record end", patch(past_and_high, one.cd_offset + 42, "I", one.cd_offset), OUT_OF_RANGE
    zip64_bad_name = build([Member(b"\xff", local_header_offset=0xFFFFFFFF)]).data
    yield "zip64 offset tested before the name", zip64_bad_name, ZIP64
    yield "one bad record after good ones", cd_field(build(TWO * 5), 9, 0, "I", 0), MALFORMED
    yield "first bad record decides", _two_bad_records(), BAD_NAME
    prefixed = build(TWO, prefix=b"#!/bin/sh\nexit 0\n")
    yield "prefix with adjusted offsets", prefixed.data, whole(prefixed)
    yield "prefix with unadjusted offsets", b"prefix" + two.data, MALFORMED
    damaged = bytearray(two.data)
    damaged[0:4] = b"XXXX"
    yield "damaged local headers do not matter", bytes(damaged), whole(two)


CASES = list(_cases())


@pytest.mark.parametrize("data, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_central_directory_range(data, expected):
    if isinstance(expected, tuple):
        assert vantrel.central_directory_range(data) == expected
    else:
        with pytest.raises(ValueError) as info:
            vantrel.central_directory_range(data)
        assert type(info.value) is ValueError
        assert info.value.args == (expected,)
        assert str(info.value) == expected


@pytest.mark.parametrize("length", range(22))
def test_short_inputs_have_no_end_record(length):
    with pytest.raises(ValueError, match=EOCD_NOT_FOUND):
        vantrel.central_directory_range(EMPTY_ARCHIVE[:length])


def test_end_record_search_stops_65557_bytes_from_the_end():
    found = EMPTY_ARCHIVE[:20] + struct.pack("<H", 0xFFFF) + b"c" * 0xFFFF
    assert len(found) == 65557
    assert vantrel.central_directory_range(found) == (0, 65557)
    # One byte further back, the longest comment can no longer reach the end.
    with pytest.raises(ValueError, match=EOCD_NOT_FOUND):
        vantrel.central_directory_range(found + b"c")
    shifted = b"p" + found
    assert vantrel.central_directory_range(shifted) == (0, 65558)


def zipfile_archive(compression, comment=b"", members=3):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as zf:
        for i in range(members):
            zf.writestr(f"dir/member-{i}.txt", f"content {i} ".encode() * (i + 1) * 50)
        zf.comment = comment
    return buffer.getvalue()


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA])
@pytest.mark.parametrize("comment", [b"", b"archive comment"])
@pytest.mark.parametrize("members", [0, 1, 5])
def test_agrees_with_zipfile(compression, comment, members):
    data = zipfile_archive(compression, comment, members)
    with zipfile.ZipFile(io.BytesIO(data)) as zf:
        start = zf.start_dir
    assert vantrel.central_directory_range(data) == (start, len(data) - start)


def test_keyword_and_subclass_give_the_same_range():
    class Document(bytes):
        def __len__(self):
            return 0

    data = build(TWO, comment=b"x").data
    expected = vantrel.central_directory_range(data)
    assert vantrel.central_directory_range(zip=data) == expected
    assert vantrel.central_directory_range(Document(data)) == expected


def test_input_is_left_untouched():
    data = build(TWO).data
    copy = bytes(bytearray(data))
    vantrel.central_directory_range(data)
    assert data == copy
