"""Check and stamp a collection of documents on Dask's distributed scheduler.

Every document under a URL (s3://bucket/books/, gs://..., abfs://... or, here,
file:///...) is read by a worker straight from storage through fsspec: the
client sends paths, never document bytes, a batch of them to each task. The
worker verifies each document; where no manifest store is present it embeds a
zero-filled placeholder store and writes the result back in place. A document
that already carries a store, signed or not, is never rewritten, and an ODF
document is refused unless --allow-odf is given, as the vantrel command refuses
it (LibreOffice does not open one that carries a store). The client gathers one
row per document, in the order of the paths, and prints them as CSV: path,
outcome, manifest_len, error.

    python examples/dask_collection.py                 # a small collection of its own
    python examples/dask_collection.py URL             # every document under URL
    python examples/dask_collection.py --workers 8 --store store.c2pa URL

On a local disk the documents of a batch are replaced as the vantrel command
replaces them: the new contents go to a temporary file in the same folder
(.NAME.vantrel-XXXXXXXX.tmp), which gets the original's owner, group and mode
and is synced; then each is renamed over its document, and each folder is
synced once for the batch. A crash leaves the old document or the new one,
never part of one. An object store writes an object whole.

The cluster here is a LocalCluster of worker processes (default: one for each
CPU) with one thread each: vantrel's functions hold the interpreter lock while
they run, so threads in one worker would take turns, and the parallelism comes
from processes. To run on a cluster that is already up, pass its Client to
check_and_stamp.

Before stamping a real collection, mind the C2PA notes of docs/signing.md: an OOXML
package needs application/c2pa in its [Content_Types].xml, and LibreOffice
refuses an ODF document that carries the member (the check here is the
command's, vantrel_cli.documents.package_kind).
"""

from __future__ import annotations

import argparse
import csv
import io
import mmap
import os
import stat
import sys
import tempfile
import zipfile
from pathlib import Path
from typing import TYPE_CHECKING, Any, NamedTuple, Optional

import fsspec
import vantrel
import vantrel_c2pa
from distributed import Client, LocalCluster
from fsspec.implementations.local import LocalFileSystem
from vantrel_cli.copying import Spliced, write_contents
from vantrel_cli.documents import ODF, ODF_REFUSAL, package_kind
from vantrel_cli.sources import MAP_FROM, Source
from vantrel_cli.status import Failure
from vantrel_cli.targets import is_temporary, temporary_name
from vantrel_failure import InternalFailure

if TYPE_CHECKING:
    from vantrel_cli.copying import Contents

# The size of the placeholder; the real store must later be embedded at exactly
# this size (see collection_hash.py).
STORE_SIZE = 1024
PLACEHOLDER = bytes(STORE_SIZE)
# Documents in a task at most, as the command's chunks hold: fewer where
# there are not eight batches for each worker.
BATCH = 64


class Row(NamedTuple):
    path: str
    outcome: str  # "stamped", "present", "unreadable", "refused", "failed" or "internal failure"
    manifest_len: Optional[int]  # the store's length in the document afterwards
    error: Optional[str]  # the ValueError's text, or the OSError's


def check_and_stamp_batch(urls: list[str], store: bytes, allow_odf: bool = False) -> list[Row]:
    """On a worker: verify each document; embed store where none is present.
    The batch's local files are replaced together (see replace_files)."""
    rows: list[Row] = []
    local: list[tuple[int, str, Contents]] = []  # (row, path, new contents)
    opened: list[Source] = []  # mapped until the batch is written
    try:
        for url in urls:
            fs, path = fsspec.core.url_to_fs(url)
            row, stamped = check_one(fs, path, url, store, allow_odf, opened)
            if stamped is not None and isinstance(fs, LocalFileSystem):
                local.append((len(rows), path, stamped))
            elif stamped is not None:
                row = write_whole(fs, path, url, stamped, row)
            rows.append(row)
        errors = replace_files([(path, data) for _, path, data in local])
    finally:
        for source in opened:
            source.close()
    for (place, _, _), error in zip(local, errors):
        if error is not None:
            rows[place] = Row(rows[place].path, "failed", None, error)
    return rows


def check_and_stamp_one(url: str, store: bytes) -> Row:
    """On a worker: one document, a batch of its own."""
    return check_and_stamp_batch([url], store)[0]


def check_one(
    fs: Any,
    path: str,
    url: str,
    store: bytes,
    allow_odf: bool,
    opened: list[Source],
) -> tuple[Row, Optional[Contents]]:
    """The document's row, and its new contents where it is to be stamped:
    a large local file is mapped, and its new contents are the part of it
    that they keep and a tail, as the command writes them (see
    replace_files); any other document is read whole."""
    try:
        source = open_document(fs, path, opened)
        doc = source.data
        # A mapping is read by the functions that take any buffer.
        reader = vantrel_c2pa if source.mapped else vantrel
        report = reader.verify(doc)
        if not report["is_valid_zip"]:
            why = unreadable_reason(reader, doc)
            return Row(url, "unreadable", None, why), None
        if report["has_manifest"]:
            return Row(url, "present", report["manifest_len"], None), None
        if not allow_odf and package_kind(doc) == ODF:
            return Row(url, "refused", None, ODF_REFUSAL), None
        if isinstance(doc, bytes):
            stamped: Contents = vantrel.embed_manifest(doc, store)
        else:
            kept, tail = vantrel_c2pa.embed_manifest_tail(doc, store)
            stamped = Spliced(source, kept, tail)
        return Row(url, "stamped", len(store), None), stamped
    except OSError as error:
        return Row(url, "failed", None, str(error)), None
    except InternalFailure as error:
        # A fault in vantrel, not in the document. It derives from
        # BaseException, and Dask's client waits for ever on a task that
        # raises one: report it here, like any other failure, and let the
        # other documents go on.
        return Row(url, "internal failure", None, str(error)), None


def open_document(fs: Any, path: str, opened: list[Source]) -> Source:
    """A local regular file of MAP_FROM bytes or more mapped read-only (it
    stays open, in `opened`, for the kernel to copy from); else its bytes."""
    if not isinstance(fs, LocalFileSystem):
        return Source(fs.cat_file(path))
    with open(path, "rb") as file:
        info = os.fstat(file.fileno())
        if not stat.S_ISREG(info.st_mode) or info.st_size < MAP_FROM:
            return Source(file.read())
        fd = os.dup(file.fileno())
    try:
        source = Source(mmap.mmap(fd, 0, access=mmap.ACCESS_READ), fd)
    except BaseException:
        os.close(fd)
        raise
    opened.append(source)
    return source


def write_whole(fs: Any, path: str, url: str, data: Any, row: Row) -> Row:
    try:
        fs.pipe_file(path, data)  # an object is written whole, or not at all
    except OSError as error:
        return Row(url, "failed", None, str(error))
    return row


def unreadable_reason(reader: Any, doc: Any) -> str:
    # read_manifest reads the document as verify does, and raises what verify
    # reported as is_valid_zip False. A document whose store cannot be read is
    # not stamped either: embedding would replace that store.
    try:
        reader.read_manifest(doc)
    except ValueError as error:
        return str(error)
    raise AssertionError("verify and read_manifest disagree")


def replace_files(writes: list[tuple[str, Contents]]) -> list[Optional[str]]:
    """Replace local files whole, together: each new file written beside its
    target, with the target's owner, group and mode; then each synced; then
    each renamed over its target; then each folder synced once, which makes
    the renames durable. Syncing after all are written lets one journal
    commit of the file system serve many files. A failure is that file's
    alone: by place, None for a file replaced."""
    errors: list[Optional[str]] = [None] * len(writes)
    written: list[tuple[int, str, str, int]] = []  # (place, temporary, target, its descriptor)
    renamed: set[int] = set()
    closed: set[int] = set()
    folders: list[str] = []
    try:
        for place, (path, data) in enumerate(writes):
            real = os.path.realpath(path)  # through a symbolic link, not over it
            try:
                written.append((place, *write_temporary(real, data)))
            except (OSError, Failure) as error:
                errors[place] = str(error)
        for place, _, _, fd in written:
            try:
                os.fsync(fd)
            except OSError as error:
                errors[place] = str(error)
        for place, temporary, real, fd in written:
            closed.add(place)
            os.close(fd)
            if errors[place] is not None:
                continue
            try:
                os.replace(temporary, real)
            except OSError as error:
                errors[place] = str(error)
                continue
            renamed.add(place)
            if os.path.dirname(real) not in folders:
                folders.append(os.path.dirname(real))
    finally:
        for place, temporary, _, fd in written:
            if place not in closed:
                os.close(fd)
            if place not in renamed:
                remove(temporary)
    for folder in folders:
        sync_folder(folder)
    return errors


def write_temporary(real: str, data: Contents) -> tuple[str, str, int]:
    """A new file beside real, named as the command names one, holding data,
    with real's owner, group and mode; still open, and not yet synced. The
    kept part of a mapped document is cloned or copied by the kernel, as the
    command copies it (vantrel_cli.copying)."""
    folder, base = os.path.split(real)
    existing = os.stat(real)
    temporary = os.path.join(folder, temporary_name(base))
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        write_contents(fd, data, temporary)  # carries on after a short write
        try:
            os.fchown(fd, existing.st_uid, existing.st_gid)
        except PermissionError:  # another's file: it stays the worker's own
            pass
        os.fchmod(fd, stat.S_IMODE(existing.st_mode))  # after chown, which clears set-ID bits
        if hasattr(os, "posix_fadvise"):  # Linux: the data starts going out now, before its fsync
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    except BaseException:
        os.close(fd)
        remove(temporary)
        raise
    return temporary, real, fd


def remove(path: str) -> None:
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def sync_folder(folder: str) -> None:
    folder_fd = os.open(folder, os.O_RDONLY)
    try:
        os.fsync(folder_fd)
    finally:
        os.close(folder_fd)


def is_temporary_path(path: str) -> bool:
    """Whether the file at path is a temporary file of a write, the command's
    or this example's, which the walk passes over."""
    return is_temporary(path.rsplit("/", 1)[-1])


def document_urls(url: str) -> list[str]:
    """Every file under url, sorted, as URLs a worker can open."""
    fs, root = fsspec.core.url_to_fs(url)
    paths = [p for p in fs.find(root) if not is_temporary_path(p)]
    return [str(fs.unstrip_protocol(p)) for p in sorted(paths)]


def check_and_stamp(
    client: Client,
    url: str,
    store: bytes = PLACEHOLDER,
    allow_odf: bool = False,
) -> list[Row]:
    urls = document_urls(url)
    workers = max(1, sum(client.nthreads().values()))
    # Enough batches to keep every worker busy to the end, and no larger
    # than the command's chunks: each task's folders are synced once for its
    # batch.
    size = max(1, min(BATCH, len(urls) // (workers * 8)))
    starts = range(0, len(urls), size)
    batches = [urls[start : start + size] for start in starts]
    # pure=False: each task writes, so none may be merged with another.
    futures = client.map(
        check_and_stamp_batch,
        batches,
        store=store,
        allow_odf=allow_odf,
        pure=False,
    )
    return [Row(*row) for rows in client.gather(futures) for row in rows]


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
        "--allow-odf", action="store_true", help="stamp ODF documents too, which LibreOffice then does not open"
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
            rows = check_and_stamp(client, url, store, args.allow_odf)
    write_csv(rows, sys.stdout)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
