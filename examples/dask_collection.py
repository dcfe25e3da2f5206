"""Check and stamp a collection of documents on Dask's distributed scheduler.

Every document under a URL (s3://bucket/books/, gs://..., abfs://... or, here,
file:///...) is read by a worker straight from storage through fsspec: the
client sends paths, never document bytes. The worker verifies the document;
where no manifest store is present it embeds a zero-filled placeholder store and
writes the result back in place. A document that already carries a store,
signed or not, is never rewritten. The client gathers one row per document, in
the order of the paths, and prints them as CSV: path, outcome, manifest_len,
error.

    python examples/dask_collection.py                 # a small collection of its own
    python examples/dask_collection.py URL             # every document under URL
    python examples/dask_collection.py --workers 8 --store store.c2pa URL

On a local disk a document is replaced as the vantrel command replaces one: the
new contents go to a temporary file in the same folder, which gets the
original's owner, group and mode and is synced, then renamed over it, and the
folder is synced; a crash leaves the old document or the new one, never part of
one. An object store writes an object whole.

The cluster here is a LocalCluster of worker processes (default: one for each
CPU) with one thread each: vantrel's functions hold the interpreter lock while
they run, so threads in one worker would take turns, and the parallelism comes
from processes. To run on a cluster that is already up, pass its Client to
check_and_stamp.

Before stamping a real collection, mind the C2PA notes of docs/signing.md: an OOXML
package needs application/c2pa in its [Content_Types].xml, and LibreOffice
refuses an ODF document that carries the member.
"""

from __future__ import annotations

import argparse
import csv
import io
import os
import stat
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import Any, NamedTuple, Optional

import fsspec
import vantrel
from distributed import Client, LocalCluster
from fsspec.implementations.local import LocalFileSystem
from vantrel_failure import InternalFailure

# The size of the placeholder; the real store must later be embedded at exactly
# this size (see collection_hash.py).
STORE_SIZE = 1024
PLACEHOLDER = bytes(STORE_SIZE)
# The temporary file of a replacement, beside the document: .NAME.*.tmp.
TEMPORARY_PREFIX, TEMPORARY_SUFFIX = ".", ".tmp"


class Row(NamedTuple):
    path: str
    outcome: str  # "stamped", "present", "unreadable", "failed" or "internal failure"
    manifest_len: Optional[int]  # the store's length in the document afterwards
    error: Optional[str]  # the ValueError's text, or the OSError's


def check_and_stamp_one(url: str, store: bytes) -> Row:
    """On a worker: verify the document at url; embed store if it has none."""
    fs, path = fsspec.core.url_to_fs(url)
    try:
        doc: bytes = fs.cat_file(path)
        report = vantrel.verify(doc)
        if not report["is_valid_zip"]:
            return Row(url, "unreadable", None, unreadable_reason(doc))
        if report["has_manifest"]:
            return Row(url, "present", report["manifest_len"], None)
        write_back(fs, path, vantrel.embed_manifest(doc, store))
    except OSError as error:
        return Row(url, "failed", None, str(error))
    except InternalFailure as error:
        # A fault in vantrel, not in the document. It derives from
        # BaseException, and Dask's client waits for ever on a task that
        # raises one: report it here, like any other failure, and let the
        # other documents go on.
        return Row(url, "internal failure", None, str(error))
    return Row(url, "stamped", len(store), None)


def unreadable_reason(doc: bytes) -> str:
    # read_manifest reads the document as verify does, and raises what verify
    # reported as is_valid_zip False. A document whose store cannot be read is
    # not stamped either: embedding would replace that store.
    try:
        vantrel.read_manifest(doc)
    except ValueError as error:
        return str(error)
    raise AssertionError("verify and read_manifest disagree")


def write_back(fs: Any, path: str, data: bytes) -> None:
    if isinstance(fs, LocalFileSystem):
        replace_file(path, data)
    else:
        fs.pipe_file(path, data)  # an object is written whole, or not at all


def replace_file(path: str, data: bytes) -> None:
    """Replace a local file whole: temporary file, owner, group and mode, fsync,
    rename, and fsync of the folder, which makes the rename itself durable."""
    real = os.path.realpath(path)  # through a symbolic link, not over it
    folder, base = os.path.split(real)
    existing = os.stat(real)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=TEMPORARY_PREFIX + base + ".", suffix=TEMPORARY_SUFFIX)
    try:
        with open(fd, "wb") as out:
            out.write(data)
            out.flush()
            try:
                os.fchown(fd, existing.st_uid, existing.st_gid)
            except PermissionError:  # another's file: it stays the worker's own
                pass
            os.fchmod(fd, stat.S_IMODE(existing.st_mode))  # after chown, which clears set-ID bits
            os.fsync(fd)
        os.replace(temporary, real)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    folder_fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(folder_fd)
    finally:
        os.close(folder_fd)


def is_temporary(path: str) -> bool:
    name = path.rsplit("/", 1)[-1]
    return name.startswith(TEMPORARY_PREFIX) and name.endswith(TEMPORARY_SUFFIX)


def document_urls(url: str) -> list[str]:
    """Every file under url, sorted, as URLs a worker can open."""
    fs, root = fsspec.core.url_to_fs(url)
    paths = [p for p in fs.find(root) if not is_temporary(p)]
    return [str(fs.unstrip_protocol(p)) for p in sorted(paths)]


def check_and_stamp(
    client: Client,
    url: str,
    store: bytes = PLACEHOLDER,
) -> list[Row]:
    urls = document_urls(url)
    # pure=False: each task writes, so none may be merged with another.
    futures = client.map(check_and_stamp_one, urls, store=store, pure=False)
    return [Row(*row) for row in client.gather(futures)]


def write_csv(rows: list[Row], out: Any) -> None:
    """A header row, then a row per document; an empty cell for None."""
    writer = csv.writer(out)
    writer.writerow(Row._fields)
    writer.writerows(["" if cell is None else cell for cell in row] for row in rows)


def zip_document(members: dict[str, bytes]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, data in members.items():
            zf.writestr(name, data, zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED)
    return out.getvalue()


def make_collection(folder: Path) -> None:
    """A few documents: two without a store, one signed, one that is no archive."""
    books = folder / "books"
    books.mkdir(parents=True)
    (books / "a.epub").write_bytes(
        zip_document(
            {
                "mimetype": b"application/epub+zip",
                "META-INF/container.xml": b"<container/>",
                "OEBPS/chapter1.xhtml": b"<html>Once upon a time</html>",
            }
        )
    )
    (books / "b.epub").write_bytes(
        vantrel.embed_manifest(
            zip_document({"mimetype": b"application/epub+zip", "OEBPS/c.xhtml": b"<html/>"}), b"a signed manifest store"
        )
    )
    (folder / "report.docx").write_bytes(zip_document({"word/document.xml": b"<w:document/>"}))
    (folder / "notes.txt").write_bytes(b"not an archive at all")


def usable_cpus() -> int:
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return int(text)


def arguments(argv: Optional[list[str]] = None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0] if __doc__ else None)
    parser.add_argument("url", nargs="?", help="where the documents are (default: a collection of its own)")
    parser.add_argument(
        "--workers",
        type=positive,
        default=usable_cpus(),
        metavar="N",
        help="worker processes of the LocalCluster (default: the CPUs this process may use)",
    )
    parser.add_argument(
        "--store",
        metavar="FILE",
        type=Path,
        help=f"the store to embed (default: {STORE_SIZE} zero bytes, a placeholder)",
    )
    return parser.parse_args(argv)


def main(argv: Optional[list[str]] = None) -> int:
    args = arguments(argv)
    store = PLACEHOLDER if args.store is None else args.store.read_bytes()
    with tempfile.TemporaryDirectory() as scratch:
        url = args.url
        if url is None:
            make_collection(Path(scratch))
            url = Path(scratch).as_uri()
        with (
            LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=":0"
            ) as cluster,
            Client(cluster) as client,
        ):
            rows = check_and_stamp(client, url, store)
    write_csv(rows, sys.stdout)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
