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
from zipbuild import Member, build, zip64_end

MALFORMED = "ZIP archive is truncated or malformed"
MANIFEST = b"META-INF/content_credential.c2pa"
ONE = [Member(b"a", b"1")]
THREE = [Member(b"a", b"1"), Member(MANIFEST, b"old"), Member(b"c", b"3")]
ONE_RECORD_END = build(ONE).eocd_offset


def with_zip64_end(members, *, zip64_entries, zip64_cd_offset=None, gap=b"", **classic):
    """members' archive with a ZIP64 end record, gap and a locator after the
    records; classic overrides the classic end record's fields."""
    plain = build(members)
    cd_offset = plain.cd_offset if zip64_cd_offset is None else zip64_cd_offset
    trailer = zip64_end(plain.eocd_offset, zip64_entries, plain.eocd_offset - plain.cd_offset, cd_offset, gap)
    return build(members, cd_trailer=trailer, **classic).data


UNDERCOUNTED = {
    "three members counted 2": build(THREE, entries=2).data,
    "three members counted 0": build(THREE, entries=0).data,
    # Old writers without ZIP64 let the 16-bit count wrap: 65,538 records, count 2.
    "count wrapped past 65535": build([Member(b"")] * 65538, entries=2).data,
    "zip64 record counts 1, end record 0": with_zip64_end(ONE, zip64_entries=1, entries=0),
    # Here the classic directory is empty and starts at the ZIP64 end record.
    "zip64 record counts 1, end record 0 at the zip64 record": with_zip64_end(
        ONE, zip64_entries=1, entries=0, cd_offset=ONE_RECORD_END
    ),
    "zip64 record states another cd offset": with_zip64_end(THREE, zip64_entries=3, zip64_cd_offset=0),
    # Only the locator finds this record: it does not end right before it.
    "zip64 record away from its locator counts 2": with_zip64_end(THREE, zip64_entries=2, gap=b"gap"),
}


@pytest.mark.parametrize("doc", UNDERCOUNTED.values(), ids=list(UNDERCOUNTED))
@pytest.mark.parametrize(
    "operation",
    [lambda doc: vantrel.embed_manifest(doc, b"store"), vantrel.remove_manifest],
    ids=["embed", "remove"],
)
def test_rebuilds_refuse_an_undercounting_end_record(operation, doc):
    with pytest.raises(ValueError) as raised:
        operation(doc)
    assert type(raised.value) is ValueError
    assert raised.value.args == (MALFORMED,)


@pytest.mark.parametrize(
    "doc, listed",
    [
        (UNDERCOUNTED["three members counted 2"], 3),
        (UNDERCOUNTED["count wrapped past 65535"], 65538),
        (UNDERCOUNTED["zip64 record counts 1, end record 0"], 1),
        (UNDERCOUNTED["zip64 record counts 1, end record 0 at the zip64 record"], 1),
    ],
    ids=["counted 2", "wrapped count", "zip64 counts 1", "zip64 counts 1, cd at the zip64 record"],
)
def test_zipfile_lists_the_uncounted_members(doc, listed):
    with zipfile.ZipFile(io.BytesIO(doc)) as archive:
        assert len(archive.infolist()) == listed


@pytest.mark.parametrize("doc", UNDERCOUNTED.values(), ids=list(UNDERCOUNTED))
def test_read_functions_read_the_counted_records(doc):
    assert vantrel.verify(doc)["is_valid_zip"] is True
    vantrel.central_directory_range(doc)
    counted = [name for name, _, _ in vantrel.collection_members(doc)]
    assert len(counted) <= 2


# Streaming writers (Info-ZIP's zip to a pipe) put agreeing ZIP64 end records
# before the classic one; rebuilds drop them as they drop any bytes there.
AGREEING = {
    "no manifest": (ONE, {}),
    "manifest": (THREE, {}),
    "record away from its locator": (THREE, {"gap": b"gap"}),
}


@pytest.mark.parametrize("members, trailer", AGREEING.values(), ids=list(AGREEING))
def test_agreeing_zip64_end_records_are_dropped(members, trailer):
    plain = build(members).data
    doc = with_zip64_end(members, zip64_entries=len(members), **trailer)
    assert vantrel.embed_manifest(doc, b"store") == vantrel.embed_manifest(plain, b"store")
    removed = vantrel.remove_manifest(doc)
    if MANIFEST in [m.name for m in members]:
        assert removed == vantrel.remove_manifest(plain)
    else:
        assert removed == doc
