"""embed_manifest_tail and remove_manifest_tail against the whole-document
functions, the oracle: document[:kept] + tail is byte for byte what
vantrel.embed_manifest (remove_manifest) returns, and a document that they
refuse is refused with the same ValueError. Over hand-made documents whose kept
prefix is known, every document of the corpus (zipfile's and the ZIP tools'),
the fuzzers' crafted seeds and kept inputs, and generated archives; the real
writers' documents are in test_c2pa_interop."""

from __future__ import annotations

import importlib.util
import tempfile
from pathlib import Path

import corpus
import pytest
import vantrel
import vantrel_c2pa as c2pa
from hypothesis import given
from hypothesis import strategies as st
from messages import MANIFEST_BYTES
from office import missing
from strategies import examples
from test_c2pa import zipfile_archives
from zipbuild import Member, build

FUZZ = Path(__file__).parent / "fuzz"
STORES = [b"", b"a store", bytes(300)]


def make_seeds():
    location = importlib.util.spec_from_file_location("make_seeds", FUZZ / "make_seeds.py")
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


def outcome(function, *args):
    try:
        return "document", function(*args)
    except ValueError as error:
        return "ValueError", error.args


def joined(function, document, *args):
    kind, value = outcome(function, document, *args)
    if kind != "document":
        return kind, value
    kept, tail = value
    assert 0 <= kept <= len(document) and type(tail) is bytes
    return kind, document[:kept] + tail


def assert_tails_are_whole(document: bytes) -> None:
    """For the document, and for it with a store embedded when that works."""
    documents = [document]
    kind, embedded = outcome(vantrel.embed_manifest, document, b"embedded first")
    if kind == "document":
        documents.append(embedded)
    for doc in documents:
        for store in STORES:
            assert joined(c2pa.embed_manifest_tail, doc, store) == outcome(vantrel.embed_manifest, doc, store)
        assert joined(c2pa.remove_manifest_tail, doc) == outcome(vantrel.remove_manifest, doc)


A = Member(b"a.txt", b"alpha" * 20)
Z = Member(b"z.xml", b"<z/>")
PLAIN = build([A, Z])
LAST = build([A, Z, Member(MANIFEST_BYTES, b"old store")])
FIRST = build([Member(MANIFEST_BYTES, b"old store"), A, Z])


# What each keeps: a document without a store keeps all that precedes its
# central directory, one with its store last keeps all that precedes the store,
# one with its store first keeps nothing, and removal from a document without a
# store keeps it whole.
KEPT = [
    pytest.param(PLAIN, c2pa.embed_manifest_tail, (b"store",), PLAIN.cd_offset, id="embedding, no store"),
    pytest.param(LAST, c2pa.embed_manifest_tail, (b"store",), LAST.local_offsets[2], id="replacing the last"),
    pytest.param(LAST, c2pa.remove_manifest_tail, (), LAST.local_offsets[2], id="removing the last"),
    pytest.param(FIRST, c2pa.remove_manifest_tail, (), 0, id="removing the first"),
    pytest.param(PLAIN, c2pa.remove_manifest_tail, (), len(PLAIN.data), id="removing none"),
]


@pytest.mark.parametrize("archive, function, args, kept", KEPT)
def test_what_each_keeps(archive, function, args, kept):
    assert function(archive.data, *args)[0] == kept
    assert_tails_are_whole(archive.data)


def test_removing_none_leaves_no_tail():
    assert c2pa.remove_manifest_tail(PLAIN.data) == (len(PLAIN.data), b"")


REFUSED = [
    pytest.param(b"", id="empty"),
    pytest.param(PLAIN.data[:-1], id="end record cut"),
    pytest.param(b"PK\x05\x06" + bytes(18), id="empty archive"),
    pytest.param(build([A, Z], entries=1).data, id="end record undercounts"),
]


@pytest.mark.parametrize("document", REFUSED)
def test_refusals_are_the_whole_functions(document):
    assert_tails_are_whole(document)


@pytest.mark.parametrize("name", sorted(corpus.ZIPFILE_DOCUMENTS))
def test_zipfile_documents(name):
    assert_tails_are_whole(corpus.ZIPFILE_DOCUMENTS[name]())


@pytest.fixture(scope="module")
def tool_documents():
    with tempfile.TemporaryDirectory() as work:
        return corpus.build_corpus(Path(work))


@pytest.mark.parametrize("name", sorted(corpus.TOOL_DOCUMENTS))
def test_tool_documents(name, tool_documents):
    if name in tool_documents.missing:
        missing(tool_documents.missing[name])
    assert_tails_are_whole(tool_documents.documents[name])


def test_the_fuzzers_seeds_and_kept_inputs():
    seeds = make_seeds().crafted()
    kept = [path.read_bytes() for path in (FUZZ / "regressions").iterdir() if path.name != "README.md"]
    for document in [*seeds.values(), *kept]:
        assert_tails_are_whole(document)


@examples
@given(st.booleans().flatmap(lambda prefixed: zipfile_archives(prefixed=prefixed)), st.binary(max_size=20))
def test_generated_archives(document, store):
    assert_tails_are_whole(document)
    assert joined(c2pa.embed_manifest_tail, document, store) == outcome(vantrel.embed_manifest, document, store)
