"""Hypothesis strategies shared by the property tests."""

import zipfile

from corpus import dated, zipfile_document
from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from messages import MANIFEST
from zipbuild import Member

examples = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# Names that matter, near misses of the manifest path among them, plus any text
# zipfile keeps as given (it cuts names at NUL).
names = st.one_of(
    st.sampled_from(
        [MANIFEST, MANIFEST.lower(), MANIFEST.upper(), "/" + MANIFEST, MANIFEST + "/", "mimetype", "a/b.xml", "ünï", ""]
    ),
    st.text(st.characters(blacklist_characters="\x00", blacklist_categories=["Cs"]), max_size=12),
)
# A stray end record signature in a comment could be taken for the real one.
comments = st.binary(max_size=40).filter(lambda c: b"PK\x05\x06" not in c)
small = st.binary(max_size=12)

# Members with odd but valid fields, for zipbuild.build.
members = st.lists(
    st.builds(
        Member,
        name=names.map(str.encode),
        data=st.binary(max_size=32),
        method=st.sampled_from([0, 8]),
        local_extra=small,
        central_extra=small,
        comment=small,
        trailer=st.binary(max_size=6),
    ),
    max_size=6,
)


@st.composite
def zipfile_archives(draw, *, max_members=6, max_prefix=40, with_comments=True):
    """What Python's zipfile writes after a prefix: stored and deflated members
    under any of names, and with_comments, a comment on each member and on the
    archive."""
    fields = [names, st.binary(max_size=64), st.booleans()] + ([small] if with_comments else [])
    members = draw(st.lists(st.tuples(*fields), max_size=max_members))
    prefix = draw(st.binary(max_size=max_prefix))
    comment = draw(comments) if with_comments else b""
    written = [
        (dated(name, zipfile.ZIP_DEFLATED if deflated else zipfile.ZIP_STORED), data, *member_comment)
        for name, data, deflated, *member_comment in members
    ]
    return zipfile_document(written, comment=comment, prefix=prefix)
