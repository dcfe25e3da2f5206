"""Large documents through the command: mapped, never read whole, and written
as their kept part copied by the kernel (a clone, where the file system has
them) and the new tail. Sparse files keep them cheap: the one member's data
is a hole (large_documents). The results are checked against the whole-
document functions on a document of a few mebibytes, and the peak memory
and the result's structure on documents of gigabytes."""

from __future__ import annotations

import json
import mmap
import os
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest
import vantrel
import vantrel_c2pa
from cli_support import PEAK, STORE, peak_memory, posix_only, run
from large_documents import MEDIA, GiB, write_sparse_document
from office import missing
from outcomes import sanitized
from vantrel_cli.targets import is_temporary

pytestmark = posix_only("mapped documents and the resource module's peak memory")
MiB = 1 << 20
FAULTS = Path(__file__).with_name("faults.py")
STORE_NAME = "META-INF/content_credential.c2pa"
# What the command holds beside the interpreter and the module, whatever the
# size of the document: its central directory, its store and their copies.
PEAK_LIMIT = 80 * MiB
no_asan = pytest.mark.skipif(
    sanitized(), reason="AddressSanitizer holds freed memory in quarantine, so the peak counts every buffer freed"
)


def tail_of(path: Path, store: bytes):
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        return vantrel_c2pa.embed_manifest_tail(mapped, store)


def check_embedded(path: Path, kept: int, tail: bytes) -> None:
    """The structure of a large result without reading its member: its length,
    its tail and what zipfile lists and reads of the store."""
    assert path.stat().st_size == kept + len(tail)
    with open(path, "rb") as file:
        file.seek(kept)
        assert file.read() == tail
    with zipfile.ZipFile(path) as archive:
        assert archive.namelist() == [MEDIA.decode(), STORE_NAME]
        assert archive.read(STORE_NAME) == STORE  # its CRC-32 checked as it is read


@pytest.fixture
def store_file(tmp_path: Path) -> Path:
    (tmp_path / "store.c2pa").write_bytes(STORE)
    return tmp_path / "store.c2pa"


# Each way a document is written, on a document of a few mebibytes (mapped):
# the arguments, the file the result lands in, and what it must be.
WAYS = {
    "embed -o": (["embed", "doc.pptx", "-o", "out.pptx"], "out.pptx", lambda old: vantrel.embed_manifest(old, STORE)),
    "embed --in-place": (
        ["embed", "doc.pptx", "--in-place"],
        "doc.pptx",
        lambda old: vantrel.embed_manifest(old, STORE),
    ),
    "embed --output-dir": (
        ["embed", "doc.pptx", "store.c2pa", "--output-dir", "out"],
        "out/doc.pptx",
        lambda old: vantrel.embed_manifest(old, STORE),
    ),
    "remove --in-place": (["remove", "doc.pptx", "--in-place"], "doc.pptx", vantrel.remove_manifest),
}


@pytest.mark.smoke
@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
@pytest.mark.parametrize("way", WAYS)
def test_a_mapped_document_is_written_as_the_whole_document_functions_write_it(tmp_path, store_file, way, signed):
    document = tmp_path / "doc.pptx"
    write_sparse_document(document, 3 * MiB)
    if signed:  # a store already, to be replaced or removed
        document.write_bytes(vantrel.embed_manifest(document.read_bytes(), b"\x00\x00\x00\x10jumbc2pa older"))
    old = document.read_bytes()
    args, target, expected = WAYS[way]
    store_args = [] if args[0] == "remove" or "store.c2pa" in args else ["--store", "store.c2pa"]
    result = run(*args, *store_args, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / target).read_bytes() == expected(old)
    assert [p.name for p in tmp_path.rglob("*.tmp")] == []


def calls_logged(log: Path) -> list[str]:
    return [line.split()[0] for line in log.read_text().splitlines()]


# The clone made by name, as on macOS (faults.py's stand-in for fclonefileat,
# a copy here): the same bytes as every other way, and the mode that the copy
# gives the new file (the old one's, or a new file's), never the clone's own,
# which is its source's.
@pytest.mark.parametrize("way", WAYS)
def test_a_document_cloned_by_name_is_written_as_the_whole_document_functions_write_it(tmp_path, store_file, way):
    document = tmp_path / "doc.pptx"
    write_sparse_document(document, 3 * MiB)
    # A store already, so that each way writes.
    document.write_bytes(vantrel.embed_manifest(document.read_bytes(), b"\x00\x00\x00\x10jumbc2pa older"))
    document.chmod(0o751)
    old = document.read_bytes()
    args, target, expected = WAYS[way]
    store_args = [] if args[0] == "remove" or "store.c2pa" in args else ["--store", "store.c2pa"]
    log = tmp_path / "calls.log"
    env = {**os.environ, "VANTREL_FAULT": "clone:by-name;count", "VANTREL_FAULT_LOG": str(log)}
    umask = os.umask(0o022)
    try:
        result = run(*args, *store_args, command=(sys.executable, str(FAULTS)), cwd=tmp_path, env=env)
    finally:
        os.umask(umask)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / target).read_bytes() == expected(old)
    assert [p.name for p in tmp_path.rglob("*.tmp")] == []
    assert ((tmp_path / target).stat().st_mode & 0o7777) == (0o751 if target == "doc.pptx" else 0o644)
    calls = calls_logged(log)
    assert "clone_at" in calls and "dup2" in calls and "copy_file_range" not in calls, calls


@no_asan
def test_verify_and_read_of_a_large_document_touch_only_its_end(tmp_path, store_file):
    document = tmp_path / "doc.pptx"
    size = write_sparse_document(document, 3 * GiB)
    kept, tail = tail_of(document, STORE)
    with open(document, "r+b") as file:  # signed, still sparse: the tail written at kept
        file.seek(kept)
        file.write(tail)
        file.truncate()
    assert size > 3 * GiB
    assert peak_memory("verify", "doc.pptx", cwd=tmp_path) < PEAK_LIMIT
    assert peak_memory("read", "doc.pptx", "-o", "got.c2pa", cwd=tmp_path) < PEAK_LIMIT
    assert (tmp_path / "got.c2pa").read_bytes() == STORE


@no_asan
def test_embed_of_a_large_document_copies_it_in_the_kernel(tmp_path, store_file):
    """On this file system the kept part is copied, not cloned: a document of
    a quarter of a gibibyte, which the command holds none of."""
    document = tmp_path / "doc.pptx"
    write_sparse_document(document, GiB // 4)
    kept, tail = tail_of(document, STORE)
    assert peak_memory("embed", "doc.pptx", "--in-place", "--store", "store.c2pa", cwd=tmp_path) < PEAK_LIMIT
    check_embedded(document, kept, tail)


# A loop-mounted image of a file system that clones, made by the test: XFS or Btrfs.
MAKERS = {"xfs": ["mkfs.xfs", "-q", "-m", "reflink=1"], "btrfs": ["mkfs.btrfs", "-q"]}


@pytest.fixture
def cloning_folder(tmp_path: Path):
    if os.geteuid() != 0 or not os.path.exists("/dev/loop-control") or not sys.platform.startswith("linux"):
        pytest.skip("a loop-mounted file system needs root and loop devices (Linux)")
    kind = next((kind for kind, maker in MAKERS.items() if shutil.which(maker[0])), None)
    if kind is None:
        missing("neither mkfs.xfs (xfsprogs) nor mkfs.btrfs (btrfs-progs) is installed")
    image, mounted = tmp_path / f"{kind}.img", tmp_path / "mounted"
    with open(image, "wb") as file:
        file.truncate(512 * MiB)  # sparse: what the file system writes of itself, no more
    mounted.mkdir()
    made = subprocess.run([*MAKERS[kind], str(image)], capture_output=True, text=True)
    assert made.returncode == 0, made.stderr
    mount = subprocess.run(["mount", "-o", "loop", str(image), str(mounted)], capture_output=True, text=True)
    assert mount.returncode == 0, f"cannot mount a {kind} image: {mount.stderr}"
    try:
        yield mounted
    finally:
        subprocess.run(["umount", str(mounted)], check=True)


# The clone Linux makes (FICLONE of the new file), and the one macOS makes by
# name (faults.py's stand-in for fclonefileat, by FICLONE here).
CLONES = {"FICLONE": ("count", "clone"), "by name": ("clone:by-name;count", "clone_at")}


@no_asan
@pytest.mark.parametrize("clone", CLONES)
def test_embed_in_place_on_a_cloning_file_system_clones_the_document(cloning_folder, store_file, clone):
    """A clone shares the old file's blocks: a document of gigabytes costs its
    tail, in memory and on the disk."""
    plan, cloned_by = CLONES[clone]
    document = cloning_folder / "doc.pptx"
    shutil.copy(store_file, cloning_folder / "store.c2pa")
    size = write_sparse_document(document, 3 * GiB)
    kept, tail = tail_of(document, STORE)
    free = shutil.disk_usage(cloning_folder).free
    log = cloning_folder.parent / "calls.log"
    env = {**os.environ, "VANTREL_FAULT": plan, "VANTREL_FAULT_LOG": str(log)}
    counting = (sys.executable, "-c", PEAK, sys.executable, str(FAULTS))
    result = run(
        "embed", "doc.pptx", "--in-place", "--store", "store.c2pa", command=counting, cwd=cloning_folder, env=env
    )
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) < PEAK_LIMIT
    check_embedded(document, kept, tail)
    calls = calls_logged(log)
    assert cloned_by in calls and "copy_file_range" not in calls, calls
    # A copy would have filled the image (512 MiB) and failed: the clone wrote a few blocks.
    assert free - shutil.disk_usage(cloning_folder).free < 16 * MiB
    assert size > 3 * GiB


# A memory limit of 6 GiB for four workers: each process's data segment (its
# private writable memory, which a read-only mapping of a file is not part of)
# at most a quarter of it, by RLIMIT_DATA, which every worker inherits.
MEMORY_LIMIT = 6 * GiB


def within_memory_limit() -> None:
    import resource

    resource.setrlimit(resource.RLIMIT_DATA, (MEMORY_LIMIT // 4, MEMORY_LIMIT // 4))


@no_asan
@pytest.mark.parametrize("mapped", [True, False], ids=["mapped", "read whole"])
def test_four_documents_of_a_gibibyte_with_four_workers_within_the_memory_limit(cloning_folder, store_file, mapped):
    """All four stamped and reported, none lost, no temporary file left; read
    whole, each worker would hold two of them and fail for memory. Clones keep
    it cheap: the documents are holes, and so are their copies."""
    shutil.copy(store_file, cloning_folder / "store.c2pa")
    books = cloning_folder / "books"
    books.mkdir()
    tails = {}
    for number in range(4):
        write_sparse_document(books / f"{number}.pptx", GiB)
        tails[number] = tail_of(books / f"{number}.pptx", STORE)
    env = {**os.environ, "VANTREL_TEST_MAP_FROM": str(sources_map_from(mapped))}
    result = run(
        "embed", "-r", "books", "--in-place", "--store", "store.c2pa", "--jobs", "4", "--json",
        cwd=cloning_folder, env=env, preexec_fn=within_memory_limit,
    )  # fmt: skip
    if not mapped:
        assert result.returncode != 0 and b"memory" in result.stderr.lower(), result.stderr
        assert not [name for name in os.listdir(books) if is_temporary(name)]
        return
    assert result.returncode == 0, result.stderr
    outcomes = sorted(json.loads(line)["outcome"] for line in result.stdout.splitlines())
    assert outcomes == ["embedded"] * 4, result.stdout
    for number, (kept, tail) in tails.items():
        check_embedded(books / f"{number}.pptx", kept, tail)
    assert sorted(os.listdir(books)) == [f"{number}.pptx" for number in range(4)]


def sources_map_from(mapped: bool) -> int:
    return 1 if mapped else 1 << 62
