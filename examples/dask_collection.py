"""Check and stamp a collection of documents on Dask's distributed scheduler.

Every document under a URL (s3://bucket/books/, gs://..., abfs://... or, here,
file:///...) is read by a worker straight from storage through fsspec: the
client sends paths, never document bytes. The worker verifies the document;
where no manifest store is present it embeds a zero-filled placeholder store and
writes the result back in place. A document that already carries a store,
signed or not, is never rewritten. The client gathers one row per document, in
the order of the paths: path, outcome, manifest_len, error.

    python examples/dask_collection.py          # a small collection of its own
    python examples/dask_collection.py URL      # every document under URL

The cluster here is a LocalCluster of two worker processes with one thread
each: vantrel's functions hold the interpreter lock while they run, so threads
in one worker would take turns, and the parallelism comes from processes. To
run on a cluster that is already up, pass its Client to check_and_stamp.

Before stamping a real collection, mind the C2PA notes of docs/signing.md: an OOXML
package needs application/c2pa in its [Content_Types].xml, and LibreOffice
refuses an ODF document that carries the member.
"""

from __future__ import annotations

import argparse
import io
import tempfile
import zipfile
from pathlib import Path
from typing import Any, NamedTuple, Optional

import fsspec
from distributed import Client, LocalCluster

import vantrel
from vantrel_failure import InternalFailure

# The size of the placeholder; the real store must later be embedded at exactly
# this size (see collection_hash.py).
STORE_SIZE = 1024
PLACEHOLDER = bytes(STORE_SIZE)
# A stamped document is written beside its original under this suffix, then
# moved over it: a rename on a local disk, so that no reader sees half a
# document (an object store writes an object whole anyway).
PARTIAL_SUFFIX = ".vantrel-partial"


class Row(NamedTuple):
    path: str
    outcome: str  # "stamped", "present", "unreadable", "failed" or "internal failure"
    manifest_len: Optional[int]  # the store's length in the document afterwards
    error: Optional[str]  # the ValueError's text, or the OSError's


def check_and_stamp_one(url: str, store: bytes) -> Row:
    """On a worker: verify the document at url; embed store where none is present."""
    fs, path = fsspec.core.url_to_fs(url)
    try:
        doc: bytes = fs.cat_file(path)
        report = vantrel.verify(doc)
        if not report["is_valid_zip"]:
            return Row(url, "unreadable", None, unreadable_reason(doc))
        if report["has_manifest"]:
            return Row(url, "present", report["manifest_len"], None)
        write_atomically(fs, path, vantrel.embed_manifest(doc, store))
    except OSError as error:
        return Row(url, "failed", None, str(error))
    except InternalFailure as error:
        # A fault in vantrel, not in the document. It derives from BaseException,
        # and Dask's client waits for ever on a task that raises one: report it
        # here, like any other failure, and let the other documents go on.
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


def write_atomically(fs: Any, path: str, data: bytes) -> None:
    partial = path + PARTIAL_SUFFIX
    fs.pipe_file(partial, data)
    try:
        fs.mv(partial, path)
    except OSError:
        fs.rm_file(partial)
        raise


def document_urls(url: str) -> list[str]:
    """Every file under url, sorted, as URLs a worker can open."""
    fs, root = fsspec.core.url_to_fs(url)
    paths = [p for p in fs.find(root) if not p.endswith(PARTIAL_SUFFIX)]
    return [str(fs.unstrip_protocol(p)) for p in sorted(paths)]


def check_and_stamp(client: Client, url: str, store: bytes = PLACEHOLDER) -> list[Row]:
    urls = document_urls(url)
    # pure=False: each task writes, so none may be merged with another.
    futures = client.map(check_and_stamp_one, urls, store=store, pure=False)
    return [Row(*row) for row in client.gather(futures)]


def table(rows: list[Row]) -> str:
    lines = [list(Row._fields)]
    lines += [[r.path, r.outcome, "" if r.manifest_len is None else str(r.manifest_len), r.error or ""]
              for r in rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(Row._fields))]
    return "\n".join("  ".join(c.ljust(w) for c, w in zip(line, widths)).rstrip() for line in lines)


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
    (books / "a.epub").write_bytes(zip_document({
        "mimetype": b"application/epub+zip",
        "META-INF/container.xml": b"<container/>",
        "OEBPS/chapter1.xhtml": b"<html>Once upon a time</html>",
    }))
    (books / "b.epub").write_bytes(vantrel.embed_manifest(
        zip_document({"mimetype": b"application/epub+zip", "OEBPS/c.xhtml": b"<html/>"}),
        b"a signed manifest store"))
    (folder / "report.docx").write_bytes(zip_document({"word/document.xml": b"<w:document/>"}))
    (folder / "notes.txt").write_bytes(b"not an archive at all")


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0] if __doc__ else None)
    parser.add_argument("url", nargs="?", help="where the documents are (default: a collection of its own)")
    args = parser.parse_args(argv)
    with tempfile.TemporaryDirectory() as scratch:
        url = args.url
        if url is None:
            make_collection(Path(scratch))
            url = Path(scratch).as_uri()
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=":0") as cluster, Client(cluster) as client:
            rows = check_and_stamp(client, url)
    print(table(rows))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
