"""Rebuilds never drop a member that the end record fails to count.

Readers differ on an archive whose end record undercounts its central directory:
zipfile reads by the directory's size or follows a ZIP64 end record, Go walks the
record signatures, 7-Zip follows the ZIP64 locator. Rebuilding from the counted
records alone would write a document without the others, so embed_manifest and
remove_manifest refuse; the read functions go on reading the counted records.
"""

import io
import zipfile

import pytest
import vantrel
from messages import MALFORMED, MANIFEST_BYTES
from raising import raises_exactly
from zipbuild import Member, build, zip64_end

ONE = [Member(b"a", b"1")]
THREE = [Member(b"a", b"1"), Member(MANIFEST_BYTES, b"old"), Member(b"c", b"3")]
ONE_RECORD_END = build(ONE).eocd_offset


def with_zip64_end(members, *, zip64_entries, zip64_cd_offset=None, gap=b"", **classic):
    """members' archive with a ZIP64 end record, gap and a locator after the
    records; classic overrides the classic end record's fields."""
    plain = build(members)
    cd_offset = plain.cd_offset if zip64_cd_offset is None else zip64_cd_offset
    trailer = zip64_end(plain.eocd_offset, zip64_entries, plain.eocd_offset - plain.cd_offset, cd_offset, gap)
    return build(members, cd_trailer=trailer, **classic).data


COUNTED_2 = build(THREE, entries=2).data
# Old writers without ZIP64 let the 16-bit count wrap: 65,538 records, count 2.
WRAPPED = build([Member(b"")] * 65538, entries=2).data
ZIP64_COUNTS_1 = with_zip64_end(ONE, zip64_entries=1, entries=0)
# Here the classic directory is empty and starts at the ZIP64 end record.
ZIP64_COUNTS_1_AT_IT = with_zip64_end(ONE, zip64_entries=1, entries=0, cd_offset=ONE_RECORD_END)

UNDERCOUNTED = [
    pytest.param(COUNTED_2, id="three members counted 2"),
    pytest.param(build(THREE, entries=0).data, id="three members counted 0"),
    pytest.param(WRAPPED, id="count wrapped past 65535"),
    pytest.param(ZIP64_COUNTS_1, id="zip64 record counts 1, end record 0"),
    pytest.param(ZIP64_COUNTS_1_AT_IT, id="zip64 record counts 1, end record 0 at the zip64 record"),
    pytest.param(with_zip64_end(THREE, zip64_entries=3, zip64_cd_offset=0), id="zip64 record states another cd offset"),
    # Only the locator finds this record: it does not end right before it.
    pytest.param(with_zip64_end(THREE, zip64_entries=2, gap=b"gap"), id="zip64 record away from its locator counts 2"),
]


@pytest.mark.parametrize("doc", UNDERCOUNTED)
@pytest.mark.parametrize(
    "operation",
    [
        pytest.param(lambda doc: vantrel.embed_manifest(doc, b"store"), id="embed"),
        pytest.param(vantrel.remove_manifest, id="remove"),
    ],
)
def test_rebuilds_refuse_an_undercounting_end_record(operation, doc):
    raises_exactly(MALFORMED, operation, doc)


@pytest.mark.parametrize(
    "doc, listed",
    [
        pytest.param(COUNTED_2, 3, id="counted 2"),
        pytest.param(WRAPPED, 65538, id="wrapped count"),
        pytest.param(ZIP64_COUNTS_1, 1, id="zip64 counts 1"),
        pytest.param(ZIP64_COUNTS_1_AT_IT, 1, id="zip64 counts 1, cd at the zip64 record"),
    ],
)
def test_zipfile_lists_the_uncounted_members(doc, listed):
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        assert len(archive.infolist()) == listed


@pytest.mark.parametrize("doc", UNDERCOUNTED)
def test_read_functions_read_the_counted_records(doc):
    assert vantrel.verify(doc)["is_valid_zip"] is True
    vantrel.central_directory_range(doc)
    counted = [name for name, _, _ in vantrel.collection_members(doc)]
    assert len(counted) <= 2


# Streaming writers (Info-ZIP's zip to a pipe) put agreeing ZIP64 end records
# before the classic one; rebuilds drop them as they drop any bytes there.
@pytest.mark.parametrize(
    "members, trailer",
    [
        pytest.param(ONE, {}, id="no manifest"),
        pytest.param(THREE, {}, id="manifest"),
        pytest.param(THREE, {"gap": b"gap"}, id="record away from its locator"),
    ],
)
def test_agreeing_zip64_end_records_are_dropped(members, trailer):
    plain = build(members).data
    doc = with_zip64_end(members, zip64_entries=len(members), **trailer)
    assert vantrel.embed_manifest(doc, b"store") == vantrel.embed_manifest(plain, b"store")
    removed = vantrel.remove_manifest(doc)
    if MANIFEST_BYTES in [m.name for m in members]:
        assert removed == vantrel.remove_manifest(plain)
    else:
        assert removed == doc
