"""Invariants of the read side on generated archives, and on damaged ones."""

from __future__ import annotations

import io
import zipfile

import strategies
import vantrel
from hypothesis import given
from hypothesis import strategies as st
from messages import BY_KIND, MANIFEST
from rawzip import check_member_ranges, check_report_matches_read, expected_members, raw_range
from strategies import comments, examples
from zipbuild import build

MESSAGES = set(BY_KIND.values())


@st.composite
def crafted_archives(draw):
    """(document, members as built) from zipbuild, with odd but valid fields."""
    members = draw(strategies.members)
    order = draw(st.permutations(range(len(members))))
    archive = build(members, prefix=draw(st.binary(max_size=40)), comment=draw(comments), central_order=order)
    return archive, members


@examples
@given(strategies.zipfile_archives())
def test_zipfile_archives(doc):
    members = vantrel.collection_members(doc)
    assert members == expected_members(doc)
    check_member_ranges(doc, members)
    check_report_matches_read(doc)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        manifests = [i for i in zf.infolist() if i.orig_filename == MANIFEST]
    manifests.sort(key=lambda info: info.header_offset)
    store = vantrel.read_manifest(doc)
    if manifests:
        assert store == doc[slice(*raw_range(doc, manifests[0]))]
    else:
        assert store is None


@examples
@given(crafted_archives())
def test_crafted_archives(built):
    archive, members = built
    doc = archive.data
    listed = vantrel.collection_members(doc)
    assert listed == [
        (m.name.decode(), start, len(m.data))
        for m, start in zip(members, archive.data_starts)
        if m.name != MANIFEST.encode()
    ]
    check_member_ranges(doc, listed)
    check_report_matches_read(doc)
    stores = [m.data for m in members if m.name == MANIFEST.encode()]
    assert vantrel.read_manifest(doc) == (stores[0] if stores else None)


@st.composite
def damaged(draw):
    doc = draw(st.one_of(strategies.zipfile_archives(), crafted_archives().map(lambda built: built[0].data)))
    data = bytearray(doc)
    for _ in range(draw(st.integers(0, 4))):
        if not data:
            break
        at = draw(st.integers(0, len(data) - 1))
        action = draw(st.sampled_from(["set", "cut", "insert"]))
        if action == "set":
            data[at] = draw(st.integers(0, 255))
        elif action == "cut":
            del data[at:]
        else:
            data[at:at] = draw(st.binary(min_size=1, max_size=8))
    return bytes(data)


def outcome(function, doc):
    try:
        return function(doc)
    except ValueError as error:
        assert type(error) is ValueError
        assert len(error.args) == 1 and error.args[0] in MESSAGES
        return error


@examples
@given(damaged())
def test_damaged_archives_never_escape(doc):
    check_report_matches_read(doc)
    outcome(vantrel.read_manifest, doc)
    members = outcome(vantrel.collection_members, doc)
    if not isinstance(members, ValueError):
        check_member_ranges(doc, members)
