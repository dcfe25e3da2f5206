"""The layout reader, seen through central_directory_range."""

import io
import struct
import zipfile

import pytest
import vantrel
from corpus import zipfile_document
from messages import BAD_NAME, EOCD_NOT_FOUND, MALFORMED, OUT_OF_RANGE, ZIP64
from raising import raises_exactly
from zipbuild import (
    CENTRAL_LEN,
    EMPTY_ARCHIVE,
    END_LEN,
    Member,
    build,
    end_record,
    patch,
    zip64_end,
)

ONE = [Member(b"a.txt", b"hello")]
TWO = [Member(b"a.txt", b"hello"), Member(b"b.txt", b"world!")]


def whole(archive):
    """The range from the archive's central directory to its end."""
    return (archive.cd_offset, len(archive.data) - archive.cd_offset)


def cd_field(archive, index, offset, fmt, value):
    """archive's bytes with a field of member index's central record patched."""
    return patch(archive.data, archive.cd_record_offsets[index] + offset, fmt, value)


# The archives that several rows take apart.
one = build(ONE)
two = build(TWO)
commented = build(ONE, comment=b"a comment")
# An end record hidden at the very end of the real one's comment: it lies
# highest and its comment length (0) reaches the end, so it is taken.
fake_end_record = build(ONE, comment=end_record(0, 0, 0))
signature_in_comment = build(ONE, comment=b"PK\x05\x06 not an end record")
longest_comment = build(ONE, comment=b"c" * 0xFFFF)
# A ZIP64 end record and locator right after the records, as some writers put them.
zip64_classic = build(TWO, cd_trailer=zip64_end(two.eocd_offset, 2, two.eocd_offset - two.cd_offset, two.cd_offset))
fewer = build(TWO, entries=1)
utf8 = build([Member("Grüße/日本/😀".encode())])
empty_name = build([Member(b"", b"data")])
ends_at_eocd = build(ONE, cd_trailer=b"\0" * 7)
bad_name_alone = build([Member(b"\xff")], cd_trailer=b"").data
prefixed = build(TWO, prefix=b"#!/bin/sh\nexit 0\n")

# (document, the range central_directory_range returns or its ValueError's text)
CASES = [
    pytest.param(b"", EOCD_NOT_FOUND, id="empty input"),
    pytest.param(EMPTY_ARCHIVE[:21], EOCD_NOT_FOUND, id="21 bytes"),
    pytest.param(EMPTY_ARCHIVE[1:], EOCD_NOT_FOUND, id="end record without its first byte"),
    pytest.param(EMPTY_ARCHIVE, (0, 22), id="lone end record"),
    pytest.param(one.data, whole(one), id="one member"),
    pytest.param(commented.data, whole(commented), id="comment counted in the range"),
    pytest.param(commented.data + b"!", EOCD_NOT_FOUND, id="one byte after the comment"),
    pytest.param(build(ONE, comment=b"abc", comment_len=4).data, EOCD_NOT_FOUND, id="comment length one too large"),
    pytest.param(build(ONE, comment=b"abc", comment_len=2).data, EOCD_NOT_FOUND, id="comment length one too small"),
    pytest.param(fake_end_record.data, (0, len(fake_end_record.data)), id="end record inside the comment wins"),
    pytest.param(signature_in_comment.data, whole(signature_in_comment), id="signature inside the comment"),
    pytest.param(longest_comment.data, whole(longest_comment), id="65535-byte comment"),
    pytest.param(one.data + EMPTY_ARCHIVE, (0, len(one.data) + 22), id="second of two archives"),
    pytest.param(one.data + two.data, MALFORMED, id="second archive's offsets unadjusted"),
    # ZIP64 markers in the end record are refused before any record is read.
    pytest.param(build(TWO, entries=0xFFFF).data, ZIP64, id="entries 0xFFFF"),
    pytest.param(build(TWO, cd_size=0xFFFFFFFF).data, ZIP64, id="cd size 0xFFFFFFFF"),
    pytest.param(build(TWO, cd_offset=0xFFFFFFFF).data, ZIP64, id="cd offset 0xFFFFFFFF beats out of range"),
    pytest.param(build(TWO, entries=0xFFFF, cd_offset=3).data, ZIP64, id="entries 0xFFFF with a broken cd"),
    pytest.param(zip64_classic.data, whole(zip64_classic), id="zip64 records with classic values"),
    pytest.param(build(ONE, cd_offset=one.eocd_offset + 1).data, OUT_OF_RANGE, id="cd offset one past the end record"),
    pytest.param(
        build([], prefix=b"x" * 10, cd_offset=10).data, (10, 22), id="cd offset at the end record, no entries"
    ),
    pytest.param(build(ONE, cd_offset=one.eocd_offset).data, MALFORMED, id="cd offset at the end record, one entry"),
    pytest.param(build(TWO, entries=3).data, MALFORMED, id="more entries stated than present"),
    pytest.param(fewer.data, whole(fewer), id="fewer entries stated than present"),
    pytest.param(build(TWO, cd_size=1).data, whole(two), id="cd size field plays no part"),
    pytest.param(cd_field(two, 1, 0, "I", 0x02014B51), MALFORMED, id="wrong record signature"),
    pytest.param(cd_field(two, 1, 42, "I", 0xFFFFFFFF), ZIP64, id="local offset 0xFFFFFFFF"),
    pytest.param(cd_field(two, 1, 42, "I", two.cd_offset), OUT_OF_RANGE, id="local offset at cd offset"),
    pytest.param(cd_field(two, 1, 42, "I", two.cd_offset - 1), whole(two), id="local offset just below cd offset"),
    pytest.param(build([Member(b"\x81ber.txt")]).data, BAD_NAME, id="name not UTF-8"),
    pytest.param(build([Member(b"caf\xe9", flags=0x800)]).data, BAD_NAME, id="name not UTF-8 despite flag 11"),
    pytest.param(build([Member(b"\xed\xa0\x80")]).data, BAD_NAME, id="name is a surrogate"),
    pytest.param(build([Member(b"\xc0\xaf")]).data, BAD_NAME, id="name is overlong"),
    pytest.param(build([Member(b"\xf4\x90\x80\x80")]).data, BAD_NAME, id="name above U+10FFFF"),
    pytest.param(utf8.data, whole(utf8), id="UTF-8 name"),
    pytest.param(empty_name.data, whole(empty_name), id="empty name"),
    # Record lengths that run past the end record; earlier tests win.
    pytest.param(cd_field(one, 0, 28, "H", 0xFFFF), MALFORMED, id="name past the input"),
    pytest.param(cd_field(one, 0, 30, "H", 40), MALFORMED, id="extra field past the end record"),
    pytest.param(cd_field(one, 0, 32, "H", 23), MALFORMED, id="comment past the end record"),
    pytest.param(ends_at_eocd.data, whole(ends_at_eocd), id="bytes between last record and end record"),
    pytest.param(
        cd_field(ends_at_eocd, 0, 32, "H", 7), whole(ends_at_eocd), id="comment field ends exactly at the end record"
    ),
    pytest.param(
        patch(bad_name_alone, len(bad_name_alone) - END_LEN - CENTRAL_LEN - 1 + 32, "H", 99),
        BAD_NAME,
        id="bad name tested before the record end",
    ),
    pytest.param(
        patch(cd_field(one, 0, 30, "H", 40), one.cd_offset + 42, "I", one.cd_offset),
        OUT_OF_RANGE,
        id="high offset tested before the record end",
    ),
    pytest.param(
        build([Member(b"\xff", local_header_offset=0xFFFFFFFF)]).data, ZIP64, id="zip64 offset tested before the name"
    ),
    pytest.param(cd_field(build(TWO * 5), 9, 0, "I", 0), MALFORMED, id="one bad record after good ones"),
    # First record: name not UTF-8; second: offset beyond the central directory.
    pytest.param(
        build([Member(b"\xff", b"x"), Member(b"b", b"y", local_header_offset=0x7FFF)]).data,
        BAD_NAME,
        id="first bad record decides",
    ),
    pytest.param(prefixed.data, whole(prefixed), id="prefix with adjusted offsets"),
    pytest.param(b"prefix" + two.data, MALFORMED, id="prefix with unadjusted offsets"),
    pytest.param(b"XXXX" + two.data[4:], whole(two), id="damaged local headers do not matter"),
]


@pytest.mark.parametrize("data, expected", CASES)
def test_central_directory_range(data, expected):
    if isinstance(expected, tuple):
        assert vantrel.central_directory_range(data) == expected
    else:
        assert str(raises_exactly(expected, vantrel.central_directory_range, data)) == expected


@pytest.mark.parametrize("length", range(22))
def test_short_inputs_have_no_end_record(length):
    raises_exactly(EOCD_NOT_FOUND, vantrel.central_directory_range, EMPTY_ARCHIVE[:length])


def test_end_record_search_stops_65557_bytes_from_the_end():
    found = EMPTY_ARCHIVE[:20] + struct.pack("<H", 0xFFFF) + b"c" * 0xFFFF
    assert len(found) == 65557
    assert vantrel.central_directory_range(found) == (0, 65557)
    # One byte further back, the longest comment can no longer reach the end.
    raises_exactly(EOCD_NOT_FOUND, vantrel.central_directory_range, found + b"c")
    shifted = b"p" + found
    assert vantrel.central_directory_range(shifted) == (0, 65558)


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA])
@pytest.mark.parametrize("comment", [b"", b"archive comment"])
@pytest.mark.parametrize("members", [0, 1, 5])
def test_agrees_with_zipfile(compression, comment, members):
    data = zipfile_document(
        [(f"dir/member-{i}.txt", f"content {i} ".encode() * (i + 1) * 50) for i in range(members)],
        compression,
        comment=comment,
    )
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
