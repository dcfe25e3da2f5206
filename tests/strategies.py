"""Hypothesis strategies shared by the property tests."""

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st

from messages import MANIFEST
from zipbuild import Member

examples = settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])

# Names that matter, near misses of the manifest path among them, plus any text
# zipfile keeps as given (it cuts names at NUL).
names = st.one_of(
    st.sampled_from([MANIFEST, MANIFEST.lower(), MANIFEST.upper(), "/" + MANIFEST, MANIFEST + "/",
                     "mimetype", "a/b.xml", "ünï", ""]),
    st.text(st.characters(blacklist_characters="\x00", blacklist_categories=["Cs"]), max_size=12),
)
# A stray end record signature in a comment could be taken for the real one.
comments = st.binary(max_size=40).filter(lambda c: b"PK\x05\x06" not in c)
small = st.binary(max_size=12)

# Members with odd but valid fields, for zipbuild.build.
members = st.lists(
    st.builds(Member, name=names.map(str.encode), data=st.binary(max_size=32),
              method=st.sampled_from([0, 8]), local_extra=small, central_extra=small,
              comment=small, trailer=st.binary(max_size=6)),
    max_size=6)
