"""vantrel_c2pa on buffers: bytes, bytearray, memoryview and mmap give the
results and refusals that bytes give; a non-contiguous view and, where the call
writes, a read-only buffer are refused with a TypeError that says why; each
exported buffer is held for the whole call and released after it, whatever
the outcome; fill_placeholder_in_place writes the store and the two CRC-32
fields and nothing else; and a 3 GiB document in a sparse file is served by
touching a few of its pages."""

from __future__ import annotations

import mmap
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
import vantrel
import vantrel_c2pa as c2pa
from large_documents import GiB, write_sparse_document
from messages import MANIFEST_BYTES
from raising import type_error_exactly
from zipbuild import Member, build

PLAIN = build([Member(b"a.txt", b"alpha" * 50), Member(b"b/c.xml", b"<c/>")]).data
STORE = b"a signed store, exactly as long as the placeholder."
WITH_PLACEHOLDER = vantrel.embed_manifest(PLAIN, bytes(len(STORE)))
SIGNED = vantrel.embed_manifest(PLAIN, STORE)
REFUSED = PLAIN[:-3]  # the end record cut short
MIDDLE = build([Member(b"a", b"1"), Member(MANIFEST_BYTES, bytes(8)), Member(b"z", b"2")]).data

# Each function as (call over a document, the documents it is checked on).
CALLS = {
    "hashed_ranges": (c2pa.hashed_ranges, [PLAIN, WITH_PLACEHOLDER, REFUSED]),
    "fill_placeholder": (lambda doc: c2pa.fill_placeholder(doc, STORE), [WITH_PLACEHOLDER, SIGNED, PLAIN]),
    "embed_manifest_tail": (lambda doc: c2pa.embed_manifest_tail(doc, STORE), [PLAIN, SIGNED, MIDDLE, REFUSED]),
    "remove_manifest_tail": (c2pa.remove_manifest_tail, [PLAIN, SIGNED, MIDDLE, REFUSED]),
    "read_manifest": (c2pa.read_manifest, [PLAIN, SIGNED, REFUSED]),
    "verify": (c2pa.verify, [PLAIN, SIGNED, REFUSED]),
}


def outcome(call, *args):
    try:
        return call(*args)
    except ValueError as error:
        return ("ValueError", error.args)


@pytest.fixture
def mapped(tmp_path):
    """mapped(doc, access) maps a file holding doc; every map is closed afterwards."""
    maps = []

    def make(doc: bytes, access=mmap.ACCESS_READ) -> mmap.mmap:
        path = tmp_path / f"doc{len(maps)}.zip"
        path.write_bytes(doc)
        with open(path, "r+b") as file:
            maps.append(mmap.mmap(file.fileno(), 0, access=access))
        return maps[-1]

    yield make
    for mapping in maps:
        mapping.close()


BUFFERS = {
    "bytearray": bytearray,
    "memoryview of bytes": memoryview,
    "read-only memoryview of a bytearray": lambda doc: memoryview(bytearray(doc)).toreadonly(),
    "memoryview cut out of a larger buffer": lambda doc: memoryview(b"<" + doc + b">")[1:-1],
    "read-only mmap": None,
    "writable mmap": None,
}


def as_buffer(kind: str, doc: bytes, mapped):
    if kind == "read-only mmap":
        return mapped(doc)
    if kind == "writable mmap":
        return mapped(doc, mmap.ACCESS_WRITE)
    return BUFFERS[kind](doc)


@pytest.mark.parametrize("kind", BUFFERS)
@pytest.mark.parametrize("name", CALLS)
def test_every_buffer_gives_what_bytes_give(name, kind, mapped):
    call, documents = CALLS[name]
    for doc in documents:
        assert outcome(call, as_buffer(kind, doc, mapped)) == outcome(call, doc)


@pytest.mark.parametrize("kind", BUFFERS)
def test_a_store_in_any_buffer(kind, mapped):
    expected = c2pa.fill_placeholder(WITH_PLACEHOLDER, STORE)
    assert c2pa.fill_placeholder(WITH_PLACEHOLDER, as_buffer(kind, STORE, mapped)) == expected
    kept, tail = c2pa.embed_manifest_tail(PLAIN, as_buffer(kind, STORE, mapped))
    assert PLAIN[:kept] + tail == SIGNED


NOT_CONTIGUOUS = "argument '{}': 'memoryview' object is not C-contiguous: its bytes are read as one run, in order"
READ_ONLY = "argument 'document': '{}' object is read-only: a writable buffer is required"

REFUSED_ARGUMENTS = [
    pytest.param(
        c2pa.hashed_ranges, (memoryview(PLAIN * 2)[::2],), NOT_CONTIGUOUS.format("document"), id="every other byte"
    ),
    pytest.param(
        c2pa.verify, (memoryview(PLAIN)[::-1],), NOT_CONTIGUOUS.format("document"), id="reversed, for verify too"
    ),
    pytest.param(
        c2pa.fill_placeholder,
        (WITH_PLACEHOLDER, memoryview(STORE * 2)[::2]),
        NOT_CONTIGUOUS.format("store"),
        id="a store",
    ),
    pytest.param(
        c2pa.fill_placeholder_in_place,
        (memoryview(bytearray(WITH_PLACEHOLDER * 2))[::2], STORE),
        NOT_CONTIGUOUS.format("document"),
        id="a writable one",
    ),
    pytest.param(
        c2pa.embed_manifest_tail,
        ("a str", STORE),
        "argument 'document': a bytes-like object is required, not 'str'",
        id="not a buffer",
    ),
    pytest.param(
        c2pa.remove_manifest_tail,
        (None,),
        "argument 'document': a bytes-like object is required, not 'NoneType'",
        id="None",
    ),
    pytest.param(
        c2pa.fill_placeholder_in_place, (WITH_PLACEHOLDER, STORE), READ_ONLY.format("bytes"), id="bytes are read-only"
    ),
    pytest.param(
        c2pa.fill_placeholder_in_place,
        (memoryview(bytearray(WITH_PLACEHOLDER)).toreadonly(), STORE),
        READ_ONLY.format("memoryview"),
        id="a read-only view of a bytearray",
    ),
    pytest.param(
        c2pa.fill_placeholder_in_place,
        (bytearray(WITH_PLACEHOLDER), "a str"),
        "argument 'store': a bytes-like object is required, not 'str'",
        id="store",
    ),
]


@pytest.mark.parametrize("function, args, message", REFUSED_ARGUMENTS)
def test_refused_arguments(function, args, message):
    type_error_exactly(message, function, *args)


def test_a_read_only_mmap_is_not_written(mapped):
    mapping = mapped(WITH_PLACEHOLDER)
    type_error_exactly(READ_ONLY.format("mmap"), c2pa.fill_placeholder_in_place, mapping, STORE)
    assert mapping[:] == WITH_PLACEHOLDER


# --- fill_placeholder_in_place ----------------------------------------------------


@pytest.mark.parametrize(
    "writable",
    [
        pytest.param(bytearray, id="bytearray"),
        pytest.param(lambda doc: memoryview(bytearray(doc)), id="memoryview of a bytearray"),
        pytest.param("mmap", id="writable mmap"),
    ],
)
def test_in_place_is_fill_placeholder(writable, mapped, tmp_path):
    target = mapped(WITH_PLACEHOLDER, mmap.ACCESS_WRITE) if writable == "mmap" else writable(WITH_PLACEHOLDER)
    assert c2pa.fill_placeholder_in_place(target, STORE) is None
    assert bytes(target) == c2pa.fill_placeholder(WITH_PLACEHOLDER, STORE)
    if writable == "mmap":
        target.flush()
        assert (tmp_path / "doc0.zip").read_bytes() == c2pa.fill_placeholder(WITH_PLACEHOLDER, STORE)


@pytest.mark.parametrize(
    "document, store",
    [
        pytest.param(WITH_PLACEHOLDER, STORE + b"!", id="store too long"),
        pytest.param(SIGNED, STORE, id="a real store already"),
        pytest.param(PLAIN, STORE, id="no store"),
        pytest.param(REFUSED, STORE, id="unreadable"),
    ],
)
def test_a_refused_fill_writes_nothing(document, store, mapped):
    for target in (bytearray(document), mapped(document, mmap.ACCESS_WRITE)):
        with pytest.raises(ValueError) as raised:
            c2pa.fill_placeholder_in_place(target, store)
        assert raised.value.args == outcome(c2pa.fill_placeholder, document, store)[1]
        assert bytes(target) == document


def test_a_store_that_lies_in_the_document_itself(mapped):
    """The store is read, and its CRC-32 computed, before anything is written:
    here the store is the document's first bytes, which the fill does not
    change, and then the placeholder's own zeros, which it does."""
    size = len(STORE)
    expected = c2pa.fill_placeholder(WITH_PLACEHOLDER, WITH_PLACEHOLDER[:size])
    mapping = mapped(WITH_PLACEHOLDER, mmap.ACCESS_WRITE)
    with memoryview(mapping) as view:
        c2pa.fill_placeholder_in_place(mapping, view[:size])
    assert mapping[:] == expected
    # The store is placed last, right before the central directory.
    start = vantrel.central_directory_range(WITH_PLACEHOLDER)[0] - size
    target = bytearray(WITH_PLACEHOLDER)
    with memoryview(target) as view:
        c2pa.fill_placeholder_in_place(view, view[start : start + size])
    assert bytes(target) == c2pa.fill_placeholder(WITH_PLACEHOLDER, bytes(size))


# --- the exports: held for the call, released after it ------------------------------


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda doc: c2pa.hashed_ranges(doc), id="success"),
        pytest.param(lambda doc: c2pa.fill_placeholder(doc, STORE + b"!"), id="ValueError"),
        pytest.param(lambda doc: c2pa.fill_placeholder(doc, "a str"), id="TypeError of a later argument"),
        pytest.param(lambda doc: c2pa.fill_placeholder_in_place(doc, STORE), id="written in place"),
    ],
)
def test_every_export_is_released_after_the_call(call, mapped):
    document = bytearray(WITH_PLACEHOLDER)
    outcome_of = [None]
    try:
        outcome_of[0] = call(document)
    except (ValueError, TypeError):
        pass
    document.extend(b"resizable again")  # BufferError while an export is held
    mapping = mapped(WITH_PLACEHOLDER, mmap.ACCESS_WRITE)
    try:
        call(mapping)
    except (ValueError, TypeError):
        pass
    mapping.close()  # BufferError while an export is held


def test_a_released_memoryview_is_the_exporters_refusal():
    view = memoryview(PLAIN)
    view.release()
    with pytest.raises(ValueError, match="released memoryview"):
        c2pa.hashed_ranges(view)


@pytest.mark.skipif(
    sys.version_info < (3, 12),
    reason="a class exports a buffer from Python only from 3.12 on (PEP 688); before that no Python code "
    "runs during a call, which holds the interpreter lock throughout, so nothing can release or resize "
    "a buffer that the call reads",
)
def test_the_document_stays_exported_while_a_later_argument_runs_python_code(mapped):
    """A call holds the interpreter lock from entry to return and runs no Python
    code but an exporter's: here the store's, which tries to resize or close the
    document while the call holds its buffer. The export refuses, the call fails
    with that BufferError, and the document is as it was and free afterwards."""
    document = bytearray(WITH_PLACEHOLDER)
    mapping = mapped(WITH_PLACEHOLDER, mmap.ACCESS_WRITE)

    class Meddling:
        def __init__(self, meddle):
            self.meddle = meddle

        def __buffer__(self, flags):
            self.meddle()
            return memoryview(STORE)

    for target, meddle in ((document, lambda: document.extend(b"!")), (mapping, mapping.close)):
        for function in (c2pa.fill_placeholder, c2pa.fill_placeholder_in_place, c2pa.embed_manifest_tail):
            with pytest.raises(BufferError):
                function(target, Meddling(meddle))
            assert bytes(target) == WITH_PLACEHOLDER
    document.extend(b"!")
    mapping.close()


# --- large documents in sparse files -------------------------------------------------

SIGNERS_FLOW = textwrap.dedent(
    """
    import mmap, os, resource, sys
    import vantrel_c2pa as c2pa

    def peak_mib():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    path, store_size = sys.argv[1], int(sys.argv[2])
    before = peak_mib()
    with open(path, "r+b") as file:
        with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as document:
            assert c2pa.verify(document) == {"has_manifest": False, "manifest_len": 0, "is_valid_zip": True}
            kept, tail = c2pa.embed_manifest_tail(document, bytes(store_size))
        file.seek(kept)
        file.write(tail)
        file.truncate()
        file.flush()
        with mmap.mmap(file.fileno(), 0) as document:
            members, central = c2pa.hashed_ranges(document)
            assert len(members) == 1 and central[-1][0] + central[-1][1] == len(document)
            c2pa.fill_placeholder_in_place(document, b"s" * store_size)
            assert c2pa.read_manifest(document) == b"s" * store_size
            assert c2pa.verify(document)["manifest_len"] == store_size
            kept, tail = c2pa.remove_manifest_tail(document)
            assert len(tail) < 4096
    print(peak_mib() - before)
    """
)


def run_signers_flow(path: Path, store_size: int) -> float:
    done = subprocess.run(
        [sys.executable, "-c", SIGNERS_FLOW, str(path), str(store_size)], capture_output=True, text=True, check=False
    )
    assert done.returncode == 0, done.stderr
    return float(done.stdout)


def test_a_3_gib_document_is_signed_in_a_few_pages(tmp_path):
    """Peak memory grows by little more than the store and the central
    directory: no call reads the 3 GiB member, or copies it."""
    path = tmp_path / "large.pptx"
    write_sparse_document(path, 3 * GiB)
    grown = run_signers_flow(path, 64 * 1024)
    assert grown < 32, f"peak RSS grew by {grown:.1f} MiB"


def test_the_signers_flow_on_a_mapped_file_makes_what_bytes_make(tmp_path):
    path = tmp_path / "small.pptx"
    write_sparse_document(path, 3 << 20)
    document = path.read_bytes()
    run_signers_flow(path, 1000)
    with_placeholder = vantrel.embed_manifest(document, bytes(1000))
    assert path.read_bytes() == c2pa.fill_placeholder(with_placeholder, b"s" * 1000)
