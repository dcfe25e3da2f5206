"""Round trips of embed_manifest and remove_manifest on generated archives."""

from __future__ import annotations

import io
import struct
import zipfile

import strategies
import vantrel
from hypothesis import given
from hypothesis import strategies as st
from messages import MANIFEST
from strategies import comments, examples
from zipbuild import build

stores = st.binary(max_size=300)


@st.composite
def crafted(draw):
    """(document, [(name, data)] of its members in local-header order, stray bytes)."""
    members = draw(strategies.members)
    order = draw(st.permutations(range(len(members))))
    stray = draw(st.sampled_from([b"", b"", b"stray"]))
    doc = build(
        members, prefix=draw(st.binary(max_size=20)), central_order=order, cd_trailer=stray, comment=draw(comments)
    ).data
    return doc, [(m.name.decode(), m.data) for m in members], bool(stray)


def stored(doc):
    """(name, stored bytes) of every non-manifest member, in local-header order."""
    return [(name, doc[start : start + length]) for name, start, length in vantrel.collection_members(doc)]


def entry_count(doc):
    # Generated comments hold no end record signature, so the last one is the record.
    return struct.unpack_from("<H", doc, doc.rfind(b"PK\x05\x06") + 10)[0]


def others(members):
    return [(name, data) for name, data in members if name != MANIFEST]


@examples
@given(crafted(), stores)
def test_embed_round_trip(archive, store):
    doc, members, _ = archive
    out = vantrel.embed_manifest(doc, store)
    vantrel.central_directory_range(out)
    assert vantrel.read_manifest(out) == store
    assert stored(out) == others(members)
    assert entry_count(out) == len(others(members)) + 1

    again = vantrel.embed_manifest(out, b"second " + store)
    assert vantrel.read_manifest(again) == b"second " + store
    assert stored(again) == others(members)
    assert entry_count(again) == entry_count(out)


@examples
@given(crafted(), stores)
def test_remove_round_trip(archive, store):
    doc, members, _ = archive
    for out in (vantrel.remove_manifest(doc), vantrel.remove_manifest(vantrel.embed_manifest(doc, store))):
        vantrel.central_directory_range(out)
        assert vantrel.read_manifest(out) is None
        assert stored(out) == others(members)
        assert entry_count(out) == len(others(members))
    if len(others(members)) == len(members):
        assert vantrel.remove_manifest(doc) == doc


@examples
@given(crafted(), stores)
def test_embed_appends_after_the_members(archive, store):
    doc, members, stray = archive
    if stray or len(others(members)) < len(members):
        return
    cd_start, _ = vantrel.central_directory_range(doc)
    out = vantrel.embed_manifest(doc, store)
    assert out[:cd_start] == doc[:cd_start]
    assert vantrel.central_directory_range(out)[0] == cd_start + 62 + len(store)


@examples
@given(strategies.zipfile_archives(max_members=5, max_prefix=20, with_comments=False), stores)
def test_zipfile_reads_what_zipfile_wrote(doc, store):
    for out in (vantrel.embed_manifest(doc, store), vantrel.remove_manifest(doc)):
        with zipfile.ZipFile(io.BytesIO(out)) as zf:
            assert zf.testzip() is None
