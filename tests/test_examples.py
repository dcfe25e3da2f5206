"""The examples, run as a user runs them, on documents they make themselves."""

from __future__ import annotations

import importlib
import io
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest
import vantrel

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


def run(script: Path, *args: str, **kwargs) -> subprocess.CompletedProcess:
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([sys.executable, str(script), *args], timeout=60, **kwargs)


def load(name: str):
    """An example imported as a module, to check the functions it offers."""
    sys.path.insert(0, str(EXAMPLES))
    try:
        return importlib.import_module(name)
    finally:
        sys.path.remove(str(EXAMPLES))


@pytest.mark.parametrize("script", ["demo.py", "collection_hash.py"])
def test_example_runs(script):
    result = run(EXAMPLES / script)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stderr == b""


# --- collection_hash.py: what it hashes --------------------------------------

hashing = load("collection_hash")


def signed_package(streamed: bool) -> bytes:
    return vantrel.embed_manifest(hashing.ooxml_package(streamed), bytes(hashing.STORE_SIZE))


@pytest.mark.parametrize("streamed", [False, True], ids=["sizes-in-local-headers", "data-descriptors"])
def test_hashed_ranges_tile_the_document(streamed):
    # Member by member, then the manifest member, then the central directory: a
    # range that stopped short of a data descriptor or ran past one leaves a gap
    # or an overlap.
    doc = signed_package(streamed)
    *members, central = hashing.hashes(doc)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        manifest_offset = zf.getinfo(vantrel.manifest_path()).header_offset
    spans = [(h.start, h.end) for h in members]
    spans += [(manifest_offset, central.start), (central.start, central.end)]
    assert spans[0][0] == 0 and spans[-1][1] == len(doc)
    assert all(end == next_start for (_, end), (next_start, _) in zip(spans, spans[1:]))


@pytest.mark.parametrize("streamed", [False, True], ids=["sizes-in-local-headers", "data-descriptors"])
def test_every_hashed_byte_counts(streamed):
    """Changing one byte changes the hashes exactly when the byte is hashed: the
    store's data is free to change, nothing hashed is."""
    doc = signed_package(streamed)
    before = hashing.hashes(doc)
    with zipfile.ZipFile(io.BytesIO(doc)) as zf:
        local = zf.getinfo(vantrel.manifest_path()).header_offset
    # embed_manifest writes the manifest member's local header and central
    # directory header without extra fields, the header last before the end record.
    data_start = local + 30 + 32
    central = len(doc) - 22 - (46 + 32)
    assert doc[central : central + 4] == b"PK\x01\x02"
    store = range(data_start, data_start + hashing.STORE_SIZE)
    free = set(store)
    # That local header is not hashed either, nor the record's CRC-32 field, but
    # hashed_ranges checks the header against the record (both CRC-32 fields
    # change with the store): a change to one of them alone may be refused.
    either = {*range(local, data_start), *range(central + 16, central + 20)}

    for offset in set(range(len(doc))) - either:
        damaged = bytearray(doc)
        damaged[offset] ^= 0x01
        try:
            unchanged = hashing.hashes(bytes(damaged)) == before
        except Exception:
            unchanged = False  # no longer readable: the change shows as well
        assert unchanged == (offset in free), offset


# --- collection_hash.py: the check after the final embed ---------------------


def reversed_central_directory(doc: bytes) -> bytes:
    """The same package with its central directory records in reverse order."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(doc)) as source, zipfile.ZipFile(out, "w") as zf:
        for info in source.infolist():
            zf.writestr(info, source.read(info))
        zf.filelist.reverse()
    return out.getvalue()


def test_signing_behind_a_stub_is_refused():
    doc = hashing.with_stub(hashing.ooxml_package(streamed=False), hashing.STUB)
    with pytest.raises(ValueError, match="^ZIP bytes at offset 0 lie in no hashed range: "):
        hashing.sign(doc)


# Embedding the real store into the document that already holds the placeholder
# rebuilds it: (the original, what the check finds). For a plain package the
# rebuild gives the same bytes, so nothing is found.
INTO_THE_PLACEHOLDER = {
    "plain package": (lambda: hashing.ooxml_package(streamed=False), None),
    "central directory out of order": (
        lambda: reversed_central_directory(hashing.ooxml_package(streamed=False)),
        "hashed bytes changed: central directory",
    ),
}


@pytest.mark.parametrize("make, found", INTO_THE_PLACEHOLDER.values(), ids=INTO_THE_PLACEHOLDER)
def test_real_store_into_the_placeholder_document(make, found):
    doc = make()
    with_placeholder = vantrel.embed_manifest(doc, bytes(hashing.STORE_SIZE))
    hashed = hashing.hashes(with_placeholder)
    store = hashing.real_store(hashed, hashing.STORE_SIZE)
    signed = vantrel.embed_manifest(with_placeholder, store)
    if found is None:
        assert signed == vantrel.embed_manifest(doc, store)
        hashing.check_nothing_moved(hashed, signed)
        return
    with pytest.raises(hashing.SignatureWouldBreak) as caught:
        hashing.check_nothing_moved(hashed, signed)
    message = str(caught.value)
    assert message.startswith(found), message
