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
    store's data and its two CRC-32 fields are free to change, nothing else is."""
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
    free = {*range(local + 14, local + 18), *store, *range(central + 16, central + 20)}
    # The rest of that local header is not hashed either, but vantrel reads its
    # sizes: a change there may leave the document unreadable.
    either = set(range(local, data_start)) - free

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


def test_signing_behind_a_stub_keeps_every_hashed_byte():
    doc = hashing.with_stub(hashing.ooxml_package(streamed=False), hashing.STUB)
    signed = hashing.sign(doc)
    assert signed.startswith(hashing.STUB)
    assert vantrel.collection_members(signed) == vantrel.collection_members(doc)


# Embedding the real store into the document that already holds the placeholder
# rebuilds it: (the original, what the check finds). For a plain package the
# rebuild gives the same bytes, so nothing is found.
INTO_THE_PLACEHOLDER = {
    "plain package": (lambda: hashing.ooxml_package(streamed=False), None),
    "behind a stub": (
        lambda: hashing.with_stub(hashing.ooxml_package(streamed=False), hashing.STUB),
        "hashed bytes moved",
    ),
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
    if found == "hashed bytes moved":
        # Every range moved back by the stub's length, the central directory with them.
        shift = len(hashing.STUB)
        for h in hashed[:-1]:
            assert f"{h.what}: hashed at {h.start}..{h.end}, now at {h.start - shift}..{h.end - shift}" in message
        central = hashed[-1].start
        assert f"central directory: hashed at {central}, now at {central - shift}" in message
