"""The examples, run as a user runs them, on documents they make themselves."""

from __future__ import annotations

import importlib
import io
import os
import pty
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

import vantrel

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
CLI = EXAMPLES / "vantrel_cli.py"
STORE = b"\x00\x00\x00\x1ejumbc2pa stand-in store"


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
    *members, central = hashing.hashed_ranges(doc)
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
    before = hashing.hashed_ranges(doc)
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
            unchanged = hashing.hashed_ranges(bytes(damaged)) == before
        except Exception:
            unchanged = False  # no longer readable: the change shows as well
        assert unchanged == (offset in free), offset


# --- vantrel_cli.py -----------------------------------------------------------


@pytest.fixture
def files(tmp_path):
    """A document without a store, a store file and a file that is no archive."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("OEBPS/text.xhtml", "<html/>" * 20, compress_type=zipfile.ZIP_DEFLATED)
    (tmp_path / "book.epub").write_bytes(out.getvalue())
    (tmp_path / "store.c2pa").write_bytes(STORE)
    (tmp_path / "notes.txt").write_bytes(b"not a ZIP archive")
    (tmp_path / "signed.epub").write_bytes(vantrel.embed_manifest(out.getvalue(), STORE))
    return tmp_path


def snapshot(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


@pytest.mark.parametrize("command", [[], ["embed"], ["remove"], ["read"], ["verify"], ["members"]], ids=str)
def test_help(command):
    result = run(CLI, *command, "--help")
    assert result.returncode == 0
    assert result.stdout.startswith(b"usage: vantrel_cli.py")


def test_round_trip(files):
    book = (files / "book.epub").read_bytes()
    embedded = run(CLI, "embed", "book.epub", "store.c2pa", "-o", "out.epub", cwd=files)
    assert embedded.returncode == 0, embedded.stderr
    out = (files / "out.epub").read_bytes()
    assert out == vantrel.embed_manifest(book, STORE)
    assert (files / "book.epub").read_bytes() == book

    assert run(CLI, "read", "out.epub", cwd=files).stdout == STORE
    assert run(CLI, "read", "out.epub", "-o", "copy.c2pa", cwd=files).returncode == 0
    assert (files / "copy.c2pa").read_bytes() == STORE
    verified = run(CLI, "verify", "out.epub", cwd=files)
    assert verified.returncode == 0
    assert verified.stdout == f"out.epub: manifest store of {len(STORE)} bytes\n".encode()

    listing = run(CLI, "members", "out.epub", cwd=files).stdout.decode().splitlines()
    rows = [line.split(maxsplit=2) for line in listing[1:]]
    start, length = vantrel.central_directory_range(out)
    assert rows == [
        *([str(s), str(n), name] for name, s, n in vantrel.collection_members(out)),
        [str(start), str(length), "(central directory to the end)"],
    ]

    assert run(CLI, "remove", "out.epub", "-o", "plain.epub", cwd=files).returncode == 0
    assert (files / "plain.epub").read_bytes() == vantrel.remove_manifest(out)


@pytest.mark.parametrize("command", [["remove", "signed.epub"], ["embed", "signed.epub", "store.c2pa"]], ids=str)
def test_in_place_replaces_the_file_whole(files, command):
    signed = files / "signed.epub"
    signed.chmod(0o640)
    old = files / "old-link.epub"
    os.link(signed, old)  # a second name for the file as it was
    before = signed.read_bytes()

    assert run(CLI, *command, "--in-place", cwd=files).returncode == 0
    if command[0] == "remove":
        assert signed.read_bytes() == vantrel.remove_manifest(before)
    else:
        assert signed.read_bytes() == vantrel.embed_manifest(before, STORE)
    # A new file took the name, so the old one is intact; nothing is left over.
    assert old.read_bytes() == before
    assert signed.stat().st_mode & 0o777 == 0o640
    assert set(snapshot(files)) == {"book.epub", "notes.txt", "old-link.epub", "signed.epub", "store.c2pa"}


NOT_FOUND = "ZIP end-of-central-directory record not found"

# (command line, exit status, what standard error says). Every one leaves the
# folder as it was: no output, no temporary file, no input changed.
REFUSALS = {
    "no destination": ("embed book.epub store.c2pa", 2, "one of the arguments -o/--output --in-place"),
    "two destinations": ("remove signed.epub -o x.epub --in-place", 2, "not allowed with argument"),
    "over the document": ("remove signed.epub -o signed.epub", 2, "refusing to overwrite the input"),
    "over the document by another path": ("embed book.epub store.c2pa -o ./book.epub", 2, "refusing"),
    "over the store": ("embed book.epub store.c2pa -o store.c2pa", 2, "overwrite the input store.c2pa"),
    "read over the document": ("read signed.epub -o signed.epub", 2, "refusing to overwrite the input"),
    "unknown command": ("sign book.epub", 2, "invalid choice: 'sign'"),
    "no document": ("embed gone.epub store.c2pa -o x.epub", 1, "cannot read gone.epub: No such file"),
    "no store": ("embed book.epub gone.c2pa -o x.epub", 1, "cannot read gone.c2pa: No such file"),
    "no folder": ("remove signed.epub -o no/such/x.epub", 1, "cannot write no/such/x.epub: No such file"),
    "embed into no archive": ("embed notes.txt store.c2pa -o x.epub", 1, f"notes.txt: {NOT_FOUND}"),
    "remove in place from no archive": ("remove notes.txt --in-place", 1, f"notes.txt: {NOT_FOUND}"),
    "read from no archive": ("read notes.txt -o x.c2pa", 1, f"notes.txt: {NOT_FOUND}"),
    "read without a store": ("read book.epub -o x.c2pa", 3, "book.epub: no manifest store"),
    "verify no archive": ("verify notes.txt", 1, "notes.txt: not a ZIP archive that vantrel can read"),
    "members of no archive": ("members notes.txt", 1, f"notes.txt: {NOT_FOUND}"),
}


@pytest.mark.parametrize("command, status, message", REFUSALS.values(), ids=REFUSALS)
def test_refusals(files, command, status, message):
    before = snapshot(files)
    result = run(CLI, *command.split(), cwd=files)
    assert result.returncode == status
    assert message in result.stderr.decode()
    assert result.stdout == b""
    assert snapshot(files) == before


def test_verify_without_a_store(files):
    result = run(CLI, "verify", "book.epub", cwd=files)
    assert (result.returncode, result.stderr) == (3, b"")
    assert result.stdout == b"book.epub: no manifest store\n"


def test_read_refuses_to_write_to_a_terminal(files):
    controller, terminal = pty.openpty()
    try:
        result = run(CLI, "read", "signed.epub", cwd=files, stdout=terminal, stderr=subprocess.PIPE)
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert b"refusing to write a manifest store to a terminal" in result.stderr
