"""examples/dask_collection.py on a LocalCluster of two worker processes, and an
internal failure on a Dask worker reaching the client."""

from __future__ import annotations

import csv
import importlib
import io
import os
import subprocess
import sys
import types
import zipfile
from pathlib import Path

import pytest
from dependencies import needed

for _name in ("dask", "distributed", "fsspec"):
    needed(_name)

import internal_failure  # noqa: E402
import vantrel  # noqa: E402
import vantrel_failure  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402
from messages import EOCD_NOT_FOUND, MALFORMED, MANIFEST_BYTES  # noqa: E402
from vantrel_cli.documents import ODF_REFUSAL  # noqa: E402
from zipbuild import Member, Unseekable, build, patch  # noqa: E402

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))
try:
    example = importlib.import_module("dask_collection")
finally:
    sys.path.remove(str(EXAMPLES))


@pytest.fixture(scope="module")
def client():
    with (
        LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster,
        Client(cluster) as connected,
    ):
        assert len(connected.scheduler_info()["workers"]) == 2
        # Tasks name their functions by module: the workers import these.
        for module in (example, internal_failure):
            connected.upload_file(module.__file__)
        yield connected


PLAIN = example.zip_document({"mimetype": b"application/epub+zip", "OEBPS/c1.xhtml": b"<html>one</html>"})
SIGNED_STORE = b"\x01a signed store"
SIGNED = vantrel.embed_manifest(example.zip_document({"word/document.xml": b"<w:document/>"}), SIGNED_STORE)
_with_store = build([Member(b"a.txt", b"alpha"), Member(MANIFEST_BYTES, b"store")])
# A store whose local header is damaged: unreadable, and not to be replaced.
DAMAGED_STORE = patch(_with_store.data, _with_store.local_offsets[1], "I", 0)


def odt_to_a_pipe() -> bytes:
    out = Unseekable()
    with zipfile.ZipFile(out, "w") as archive:  # type: ignore[arg-type]
        archive.writestr("mimetype", "application/vnd.oasis.opendocument.text", zipfile.ZIP_STORED)
        archive.writestr("content.xml", "<office/>", zipfile.ZIP_DEFLATED)
    return out.buffer.getvalue()


# Its mimetype's sizes are in a data descriptor: the command's check reads them.
ODT = odt_to_a_pipe()

# name: (bytes, outcome, manifest_len afterwards, error)
COLLECTION = {
    "a/letter.odt": (ODT, "refused", None, ODF_REFUSAL),
    "a/plain.epub": (PLAIN, "stamped", example.STORE_SIZE, None),
    "a/signed.docx": (SIGNED, "present", len(SIGNED_STORE), None),
    "b/damaged-store.zip": (DAMAGED_STORE, "unreadable", None, MALFORMED),
    "b/empty.zip": (example.zip_document({}), "stamped", example.STORE_SIZE, None),
    "notes.txt": (b"no archive", "unreadable", None, EOCD_NOT_FOUND),
}


@pytest.fixture
def collection(tmp_path: Path) -> Path:
    for name, (data, *_) in COLLECTION.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(data)
    return tmp_path


def snapshot(folder: Path) -> dict[str, tuple[bytes, int, int]]:
    return {
        p.relative_to(folder).as_posix(): (p.read_bytes(), p.stat().st_ino, p.stat().st_mtime_ns)
        for p in folder.rglob("*")
        if p.is_file()
    }


def test_the_collection_is_checked_and_stamped(client, collection):
    before = snapshot(collection)
    rows = example.check_and_stamp(client, collection.as_uri())
    assert rows == [
        example.Row((collection / name).as_uri(), outcome, length, error)
        for name, (_, outcome, length, error) in sorted(COLLECTION.items())
    ]
    after = snapshot(collection)
    assert set(after) == set(before), "a partial file was left behind"
    for name, (data, outcome, _, _) in COLLECTION.items():
        if outcome == "stamped":
            stamped = after[name][0]
            assert vantrel.read_manifest(stamped) == example.PLACEHOLDER
            assert vantrel.remove_manifest(stamped) == vantrel.remove_manifest(data)
        else:
            # Neither rewritten nor touched: a signed or unreadable store stays.
            assert after[name] == before[name], name


def test_a_second_run_rewrites_nothing(client, collection):
    example.check_and_stamp(client, collection.as_uri())
    before = snapshot(collection)
    rows = example.check_and_stamp(client, collection.as_uri())
    assert [row.outcome for row in rows] == [
        outcome if outcome in ("unreadable", "refused") else "present"
        for _, outcome, _, _ in (COLLECTION[name] for name in sorted(COLLECTION))
    ]
    assert snapshot(collection) == before


def test_a_document_that_cannot_be_read_from_storage_is_reported(client, collection):
    # The others go on; the row carries the OSError's text.
    missing = (collection / "gone.epub").as_uri()
    (row,) = client.gather(client.map(example.check_and_stamp_one, [missing], store=example.PLACEHOLDER))
    assert (row.outcome, row.manifest_len) == ("failed", None)
    assert "gone.epub" in row.error


def test_the_csv_has_a_header_and_a_row_per_document(client, collection):
    out = io.StringIO()
    example.write_csv(example.check_and_stamp(client, collection.as_uri()), out)
    rows = list(csv.reader(io.StringIO(out.getvalue())))
    assert rows[0] == ["path", "outcome", "manifest_len", "error"]
    assert len(rows) == 1 + len(COLLECTION)
    assert rows[2] == [(collection / "a/plain.epub").as_uri(), "stamped", str(example.STORE_SIZE), ""]
    assert rows[-1] == [(collection / "notes.txt").as_uri(), "unreadable", "", EOCD_NOT_FOUND]


@pytest.mark.skipif(not hasattr(os, "fchown"), reason="POSIX owners and modes")
def test_a_stamped_document_keeps_its_owner_group_and_mode(client, collection):
    owner = (1234, 5678) if os.geteuid() == 0 else (os.getuid(), os.getgid())
    targets = [collection / name for name, (_, outcome, _, _) in COLLECTION.items() if outcome == "stamped"]
    for mode, path in zip((0o640, 0o604), targets):
        path.chmod(mode)
        os.chown(path, *owner)
    example.check_and_stamp(client, collection.as_uri())
    for mode, path in zip((0o640, 0o604), targets):
        info = path.stat()
        assert (oct(info.st_mode & 0o7777), info.st_uid, info.st_gid) == (oct(mode), *owner), path
        assert vantrel.read_manifest(path.read_bytes()) == example.PLACEHOLDER


def test_a_replacement_is_synced_before_its_rename_and_the_folder_after(collection, monkeypatch):
    """What a crash leaves: the data reaches the disk before the rename makes it
    the document, and the folder is synced after, so that the rename lasts."""
    if not os.path.isdir("/proc/self/fd"):
        pytest.skip("needs /proc/self/fd to tell a folder's descriptor from a file's")
    steps = []
    fsync, replace = os.fsync, os.replace

    def recorded_fsync(fd: int) -> None:
        steps.append(("fsync", "folder" if os.path.isdir(f"/proc/self/fd/{fd}") else "file"))
        fsync(fd)

    def recorded_replace(source: str, target: str) -> None:
        steps.append(("replace", os.path.basename(target)))
        replace(source, target)

    monkeypatch.setattr(os, "fsync", recorded_fsync)
    monkeypatch.setattr(os, "replace", recorded_replace)
    url = (collection / "a" / "plain.epub").as_uri()
    assert example.check_and_stamp_one(url, example.PLACEHOLDER).outcome == "stamped"
    assert steps == [("fsync", "file"), ("replace", "plain.epub"), ("fsync", "folder")]
    assert [p.name for p in collection.rglob("*.tmp")] == []


def test_an_odf_document_is_stamped_only_when_allowed(client, collection):
    rows = example.check_and_stamp(client, collection.as_uri(), allow_odf=True)
    letter = (collection / "a/letter.odt").as_uri()
    assert [row for row in rows if row.path == letter] == [example.Row(letter, "stamped", example.STORE_SIZE, None)]
    assert vantrel.read_manifest((collection / "a/letter.odt").read_bytes()) == example.PLACEHOLDER


def test_a_batch_syncs_each_folder_once_after_its_renames(tmp_path, monkeypatch):
    """Every new file's data is synced before any rename makes it a
    document; each folder is synced once, after the renames into it."""
    if not os.path.isdir("/proc/self/fd"):
        pytest.skip("needs /proc/self/fd to tell a folder's descriptor from a file's")
    urls = []
    for number in range(6):
        path = tmp_path / f"shelf{number % 2}" / f"{number}.epub"
        path.parent.mkdir(exist_ok=True)
        path.write_bytes(PLAIN)
        urls.append(path.as_uri())
    steps = []
    fsync, replace = os.fsync, os.replace

    def recorded_fsync(fd: int) -> None:
        steps.append("folder" if os.path.isdir(f"/proc/self/fd/{fd}") else "file")
        fsync(fd)

    def recorded_replace(source: str, target: str) -> None:
        assert example.is_temporary_path(source)
        steps.append("replace")
        replace(source, target)

    monkeypatch.setattr(os, "fsync", recorded_fsync)
    monkeypatch.setattr(os, "replace", recorded_replace)
    rows = example.check_and_stamp_batch(urls, example.PLACEHOLDER)
    assert {row.outcome for row in rows} == {"stamped"}
    assert steps == ["file"] * 6 + ["replace"] * 6 + ["folder"] * 2
    assert [p.name for p in tmp_path.rglob("*.tmp")] == []


def test_the_workers_are_the_cpus_unless_told():
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    assert example.arguments([]).workers == cpus
    assert example.arguments(["--workers", "3", "file:///srv"]).workers == 3


def test_the_example_runs_as_a_script(tmp_path):
    store = tmp_path / "store.c2pa"
    store.write_bytes(b"a store of its own")
    result = subprocess.run(
        [sys.executable, str(EXAMPLES / "dask_collection.py"), "--workers", "1", "--store", str(store)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    header, *rows = csv.reader(io.StringIO(result.stdout))
    assert header == ["path", "outcome", "manifest_len", "error"]
    assert sorted(row[1] for row in rows) == ["present", "stamped", "stamped", "unreadable"]
    assert {row[2] for row in rows if row[1] == "stamped"} == {str(len(b"a store of its own"))}


@pytest.mark.skipif(not internal_failure.AVAILABLE, reason=internal_failure.REASON)
def test_an_internal_failure_on_a_worker_reaches_the_client(client):
    # The failure pickles, so the future ends in an error; one that did not would
    # leave it pending for ever. (Dask's client hangs in result() and gather()
    # on any BaseException a task raises, which is why the example reports it as
    # a row.)
    future = client.submit(internal_failure.provoke, PLAIN, pure=False)
    failure = future.exception(timeout=120)
    assert type(failure) is vantrel_failure.InternalFailure
    assert failure.args == ("Python API call failed",)
    assert future.status == "error"


def test_the_example_reports_an_internal_failure_as_a_row(collection, monkeypatch):
    def verify(doc: bytes) -> dict:
        raise vantrel_failure.InternalFailure("Python API call failed")

    monkeypatch.setattr(example, "vantrel", types.SimpleNamespace(verify=verify))
    url = (collection / "a" / "plain.epub").as_uri()
    row = example.check_and_stamp_one(url, example.PLACEHOLDER)
    assert row == example.Row(url, "internal failure", None, "Python API call failed")


def test_the_page_shows_the_example_as_it_is():
    page = (EXAMPLES.parent / "docs" / "getting-started.md").read_text()
    dask = page[page.index("### Dask\n") : page.index("### Spark\n")]
    excerpts = [block.split("\n", 1)[1] for block in dask.split("```py")[1:]]
    assert len(excerpts) == 2
    source = (EXAMPLES / "dask_collection.py").read_text()
    for excerpt in excerpts:
        assert excerpt[: excerpt.index("```")] in source


def test_a_large_local_document_is_mapped_and_written_as_the_command_writes_it(tmp_path):
    """Mapped, its kept part copied by the kernel and its tail written: the
    result is what embed_manifest makes of the whole document."""
    from large_documents import write_sparse_document
    from vantrel_cli import sources

    document = tmp_path / "deck.pptx"
    write_sparse_document(document, 4 * sources.MAP_FROM)
    old = document.read_bytes()
    row = example.check_and_stamp_one(document.as_uri(), example.PLACEHOLDER)
    assert row == example.Row(document.as_uri(), "stamped", example.STORE_SIZE, None)
    assert document.read_bytes() == vantrel.embed_manifest(old, example.PLACEHOLDER)
    assert [p.name for p in tmp_path.iterdir()] == ["deck.pptx"]
