"""What the command will not do over many documents: write over its inputs,
write one target twice, read or write what was swapped in after the walk,
let a signal that the caller ignored end its workers, inflate a part whole,
count one file as several documents, or stamp an ODF document unasked."""

from __future__ import annotations

import errno
import io
import os
import signal
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest
import vantrel
from cli_support import COMMAND, DOCX, EPUB, ODT, STORE, WALKED, json_lines, peak_memory, run
from outcomes import sanitized
from zipbuild import Unseekable

POSIX_ONLY = pytest.mark.skipif(os.name != "posix", reason="FIFOs, symbolic links and process groups of POSIX")


def everything(folder: Path) -> dict[str, bytes]:
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


# --output-dir that would write over the inputs, or one target twice: refused
# before anything is written, in cp's words.
OVERWRITES = {
    "the current folder": (
        ["--output-dir", ".", "-r", "books"],
        "'books/a/deep/two.epub' and './books/a/deep/two.epub' are the same file",
    ),
    "the same folder by another name": (
        ["--output-dir", "books/..", "-r", "books"],
        "'books/a/deep/two.epub' and 'books/../books/a/deep/two.epub' are the same file",
    ),
    "the walked folder": (
        ["--output-dir", "books", "-r", "books"],
        "cannot copy a directory, 'books', into itself, 'books'",
    ),
    "a folder inside the walked one": (
        ["--output-dir", "books/out", "-r", "books/"],
        "cannot copy a directory, 'books/', into itself, 'books/out'",
    ),
}


@pytest.mark.parametrize("args, message", OVERWRITES.values(), ids=OVERWRITES)
def test_output_dir_never_writes_over_the_inputs(tree, args, message):
    before = everything(tree)
    result = run("remove", *args, cwd=tree)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == f"vantrel: {message}\n"
    assert everything(tree) == before and not (tree / "books" / "out").exists()


def test_two_documents_with_one_target_are_refused(tree):
    # /ABS/books/a/one.epub and the relative ABS/books/a/one.epub are two files
    # that both go to out/ABS/books/a/one.epub.
    absolute = tree / "books" / "a" / "one.epub"
    relative = Path(str(absolute).lstrip(os.sep))
    (tree / relative).parent.mkdir(parents=True)
    (tree / relative).write_bytes(vantrel.embed_manifest(EPUB, STORE))
    before = everything(tree)
    result = run("remove", "--output-dir", "out", str(absolute), str(relative), cwd=tree)
    assert (result.returncode, result.stdout) == (2, b"")
    target = os.path.join("out", relative)
    assert result.stderr.decode() == f"vantrel: will not overwrite just-created '{target}' with '{relative}'\n"
    assert everything(tree) == before


@POSIX_ONLY
@pytest.mark.parametrize("jobs", ["1", "4"])
def test_one_file_named_several_times_is_one_document(tree, jobs):
    books = tree / "books" / "a" / "deep"
    (books / "link.epub").symlink_to("two.epub")
    names = ["books/a/deep/two.epub", "./books/a/deep/two.epub", "books/a/deep/link.epub", "books/a/deep/two.epub"]
    result = run("remove", "--json", "--in-place", "--jobs", jobs, *names, cwd=tree)
    assert result.returncode == 0, result.stderr
    assert [(line["path"], line["outcome"]) for line in json_lines(result.stdout)] == [(names[0], "removed")]
    walked = run("verify", "--json", "-r", "--jobs", jobs, "books", "books/a", "books/b/three.epub", cwd=tree)
    assert [line["path"] for line in json_lines(walked.stdout)] == WALKED


# The walk read the folder; then, before the document is opened, it is
# swapped for something else. The hook only picks the moment: right after the
# folder's listing is read, while the command checks the entries' types.
SWAP_AFTER_LISTING = """
import os, sys
import vantrel_cli
swapped, swap = sys.argv[1], sys.argv[2]
real = os.scandir
class Listing:
    def __init__(self, folder):
        self.listing = real(folder)
        self.folder = folder  # a path, or the walk's descriptor of the folder
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        self.listing.close()
    def __iter__(self):
        yield from self.listing
        if os.path.samestat(os.stat(self.folder), os.stat(os.path.dirname(swapped))):
            os.unlink(swapped)
            os.mkfifo(swapped) if swap == "fifo" else os.symlink(swap, swapped)
os.scandir = Listing
sys.exit(vantrel_cli.main(sys.argv[3:]))
"""


def swapped_run(tree: Path, swap: str, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", SWAP_AFTER_LISTING, "books/b/three.epub", swap, *args],
        cwd=tree,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=30,
    )


@POSIX_ONLY
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_fifo_swapped_in_after_the_walk_is_not_waited_on(tree, jobs):
    result = swapped_run(tree, "fifo", "verify", "--json", "-r", "books", "--jobs", jobs)
    lines = {line["path"]: line for line in json_lines(result.stdout)}
    assert lines["books/b/three.epub"]["outcome"] == "failed"
    said = "cannot read books/b/three.epub: not a regular file any more"
    assert lines["books/b/three.epub"]["error"]["message"] == said
    assert lines["books/b/stamp.epub"]["outcome"] == "placeholder"


@POSIX_ONLY
@pytest.mark.parametrize("jobs", ["1", "2"])
def test_a_link_swapped_in_after_the_walk_is_not_followed(tree, jobs):
    outside = tree / "outside.epub"
    outside.write_bytes(vantrel.embed_manifest(EPUB, STORE))
    result = swapped_run(tree, str(outside), "remove", "--json", "--in-place", "-r", "books", "--jobs", jobs)
    lines = {line["path"]: line for line in json_lines(result.stdout)}
    assert lines["books/b/three.epub"]["outcome"] == "failed"
    assert lines["books/b/three.epub"]["error"]["errno"] == errno.ELOOP  # a link where a file was
    assert outside.read_bytes() == vantrel.embed_manifest(EPUB, STORE)
    assert (tree / "books" / "b" / "three.epub").is_symlink()
    # With -L the link is the document, and written through like a named one.
    followed = swapped_run(tree, str(outside), "remove", "--json", "--in-place", "-r", "-L", "books", "--jobs", jobs)
    assert followed.returncode == 1  # notes.txt
    assert outside.read_bytes() == EPUB


# A signal that the caller ignores stays ignored in every worker: nohup, and a
# shell's background job that ignores SIGINT.
@POSIX_ONLY
@pytest.mark.parametrize(
    "name",
    ["SIGHUP", "SIGINT"],
    ids=["SIGHUP under nohup", "SIGINT in a background job"],
)
def test_a_signal_ignored_at_start_stays_ignored_in_the_workers(tmp_path, name, workers):
    signum = getattr(signal, name)
    books = tmp_path / "books"
    books.mkdir()
    for number in range(400):
        (books / f"{number:03}.epub").write_bytes(EPUB)
    process = subprocess.Popen(
        [
            str(COMMAND),
            "embed",
            "--json",
            "--placeholder",
            str(1 << 20),
            "--output-dir",
            "out",
            "-r",
            "books",
            "--jobs",
            "4",
        ],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        preexec_fn=lambda: signal.signal(signum, signal.SIG_IGN),
    )
    first = process.stdout.readline()
    os.killpg(process.pid, signum)  # the whole process group, as a terminal's hang-up does
    rest = process.stdout.read()
    errors = process.stderr.read()
    assert process.wait(timeout=60) == 0, errors
    assert len(json_lines(first + rest)) == 400


# [Content_Types].xml is searched in a bounded prefix, inflated as a stream.
def docx_with_types(types: bytes) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("[Content_Types].xml", types)
        zf.writestr("word/document.xml", "<w/>")
    return out.getvalue()


PADDING = b" " * (256 << 20)
DECLARATION = b'<Default Extension="c2pa" ContentType="application/c2pa"/>'
CONTENT_TYPES = {
    "too large to check": (
        b"<Types>" + PADDING + DECLARATION + b"</Types>",
        "[Content_Types].xml inflates to more than 4 MiB: too large to check",
    ),
    "declared early in a large part": (b"<Types>" + DECLARATION + PADDING + b"</Types>", None),
    # The part is read 64 KiB at a time: the type's name straddles two reads.
    "declared across two reads": (b"<Types>" + b" " * (65536 - 7 - 45) + DECLARATION + PADDING + b"</Types>", None),
}


@pytest.mark.skipif(sanitized(), reason="AddressSanitizer holds freed memory in quarantine")
@pytest.mark.parametrize("types, warning", CONTENT_TYPES.values(), ids=CONTENT_TYPES)
def test_a_large_content_types_part_is_not_inflated_whole(tmp_path, types, warning):
    (tmp_path / "doc.docx").write_bytes(docx_with_types(types))
    (tmp_path / "small.docx").write_bytes(DOCX)
    result = run("embed", "--json", "doc.docx", "--placeholder", "64", "-o", "signed.docx", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    if warning is None:
        assert result.stderr == b""
    else:
        assert result.stderr.decode().startswith(f"vantrel: warning: doc.docx: {warning}")
    baseline = peak_memory("embed", "small.docx", "--placeholder", "64", "-o", "s.docx", cwd=tmp_path)
    peak = peak_memory("embed", "doc.docx", "--placeholder", "64", "-o", "signed.docx", cwd=tmp_path)
    assert peak - baseline < 64 << 20  # the part inflates to 256 MiB


@pytest.mark.parametrize("size", ["4294967296", "100000000000"])
def test_a_placeholder_larger_than_a_store_can_be_is_a_usage_error(tmp_path, size):
    (tmp_path / "book.epub").write_bytes(EPUB)
    result = run("embed", "book.epub", "--placeholder", size, "-o", "signed.epub", cwd=tmp_path)
    assert result.returncode == 2
    assert result.stderr.decode() == f"vantrel: --placeholder {size}: a manifest store is at most 4294967295 bytes\n"
    assert not (tmp_path / "signed.epub").exists()


# ODF documents that carry a store do not open in LibreOffice: refused unless
# --allow-odf.
ODF_REFUSAL = "not stamped: LibreOffice does not open ODF documents that carry a manifest store"


def test_embed_refuses_odf_documents_unless_allowed(tmp_path):
    (tmp_path / "doc.odt").write_bytes(ODT)
    (tmp_path / "book.epub").write_bytes(EPUB)
    one = run("embed", "doc.odt", "--placeholder", "64", "--in-place", cwd=tmp_path)
    assert one.returncode == 1
    assert one.stderr.decode().startswith(f"vantrel: doc.odt: {ODF_REFUSAL}")
    many = run("embed", "--json", "doc.odt", "book.epub", "--placeholder", "64", "--in-place", cwd=tmp_path)
    assert many.returncode == 1
    odt, epub = json_lines(many.stdout)
    assert (odt["outcome"], odt["error"]["kind"], epub["outcome"]) == ("refused", "refused", "embedded")
    # The reason alone, as every error's message: the path is the object's own.
    assert odt["error"]["message"].startswith(ODF_REFUSAL) and "doc.odt" not in odt["error"]["message"]
    assert (tmp_path / "doc.odt").read_bytes() == ODT
    table = run("embed", "doc.odt", "book.epub", "--placeholder", "64", "--dry-run", "--in-place", cwd=tmp_path)
    refused = table.stdout.decode().splitlines()[0]
    assert refused.startswith(f"refused      doc.odt: {ODF_REFUSAL}") and refused.count("doc.odt") == 1
    allowed = run("embed", "--allow-odf", "doc.odt", "--placeholder", "64", "--in-place", cwd=tmp_path)
    assert allowed.returncode == 0, allowed.stderr
    assert (tmp_path / "doc.odt").read_bytes() == vantrel.embed_manifest(ODT, bytes(64))


def shaped(members: dict[str, str], pipe: bool = False, zip64: tuple[str, ...] = (), stored: bool = True) -> bytes:
    """A package as zipfile writes it: to a pipe, with ZIP64 fields for the
    members named in zip64 (force_zip64), its mimetype stored or deflated."""
    out = Unseekable() if pipe else io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:  # type: ignore[arg-type]
        for name, text in members.items():
            member = zipfile.ZipInfo(name)
            member.compress_type = zipfile.ZIP_STORED if name == "mimetype" and stored else zipfile.ZIP_DEFLATED
            with archive.open(member, "w", force_zip64=name in zip64) as part:
                part.write(text.encode())
    return (out.buffer if isinstance(out, Unseekable) else out).getvalue()


ODT_MEMBERS = {"mimetype": "application/vnd.oasis.opendocument.text", "content.xml": "<office/>"}
DOCX_MEMBERS = {"[Content_Types].xml": "<Types/>", "word/document.xml": "<w/>"}
EPUB_MEMBERS = {"mimetype": "application/epub+zip", "OEBPS/text.xhtml": "<html/>"}
# name: (the package, its outcome without --allow-odf, its warning)
SHAPES = {
    "ODT to a pipe": (shaped(ODT_MEMBERS, pipe=True), "refused", None),
    "ODT, mimetype ZIP64": (shaped(ODT_MEMBERS, zip64=("mimetype",)), "refused", None),
    "ODT, content ZIP64": (shaped(ODT_MEMBERS, zip64=("content.xml",)), "refused", None),
    "ODT to a pipe, all ZIP64": (shaped(ODT_MEMBERS, pipe=True, zip64=tuple(ODT_MEMBERS)), "refused", None),
    "ODT, mimetype deflated": (shaped(ODT_MEMBERS, stored=False), "refused", None),
    "DOCX to a pipe": (shaped(DOCX_MEMBERS, pipe=True), "embedded", "does not declare"),
    "DOCX, parts ZIP64": (shaped(DOCX_MEMBERS, zip64=tuple(DOCX_MEMBERS)), "embedded", "does not declare"),
    "DOCX to a pipe, ZIP64": (
        shaped(DOCX_MEMBERS, pipe=True, zip64=tuple(DOCX_MEMBERS)),
        "embedded",
        "does not declare",
    ),
    "EPUB to a pipe, ZIP64": (shaped(EPUB_MEMBERS, pipe=True, zip64=("mimetype",)), "embedded", None),
}


@pytest.mark.parametrize("document, outcome, warning", SHAPES.values(), ids=SHAPES)
def test_the_type_of_a_package_is_what_its_central_directory_says(tmp_path, document, outcome, warning):
    """A member that defers its sizes to a data descriptor, or gives them in
    ZIP64 fields, is read as zipfile and LibreOffice read it."""
    with zipfile.ZipFile(io.BytesIO(document)) as archive:
        assert archive.testzip() is None  # what readers take it for
    (tmp_path / "doc").write_bytes(document)
    result = run("embed", "--json", "--placeholder", "64", "--output-dir", "out", "doc", cwd=tmp_path)
    (line,) = json_lines(result.stdout)
    assert (line["outcome"], result.returncode) == (outcome, 1 if outcome == "refused" else 0), line
    assert [said for said in line.get("warnings", []) if warning is None or warning not in said] == []
    assert len(line.get("warnings", [])) == (warning is not None)
    assert (tmp_path / "out" / "doc").exists() == (outcome != "refused")


# Over many documents the writes of a chunk are made durable together: a write
# that fails there is that document's failure, and only that document's.
FAIL_THIRD_FSYNC = """
import errno, os, stat, sys
import vantrel_cli
seam = vantrel_cli.system.calls  # what the command calls the system through
real, calls = seam.fsync, []
def failing(fd):
    if stat.S_ISREG(os.fstat(fd).st_mode):
        calls.append(fd)
        if len(calls) == 3:
            raise OSError(errno.EIO, os.strerror(errno.EIO))
    real(fd)
seam.fsync = failing
sys.exit(vantrel_cli.main(sys.argv[1:]))
"""


def test_a_write_that_fails_in_a_batch_fails_its_document_alone(tmp_path):
    signed = vantrel.embed_manifest(EPUB, STORE)
    for number in range(24):
        folder = tmp_path / "books" / f"shelf{number % 2}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{number:02}.epub").write_bytes(signed)
    result = subprocess.run(
        # In one process, where the hook is: chunks of 3 documents.
        [sys.executable, "-c", FAIL_THIRD_FSYNC, "remove", "--json", "--in-place", "-r", "books", "--jobs", "1"],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        timeout=60,
    )
    lines = json_lines(result.stdout)
    failed = [line for line in lines if line["outcome"] == "failed"]
    assert result.returncode == 1 and len(lines) == 24
    assert [line["path"] for line in failed] == ["books/shelf0/04.epub"]  # the third write
    for line in failed:
        assert line["error"] == {
            "kind": "OSError",
            "message": f"cannot write {line['path']}: Input/output error",
            "errno": errno.EIO,
        }
        assert (tmp_path / line["path"]).read_bytes() == signed
    for line in lines:
        if line not in failed:
            assert (line["outcome"], line["written"]) == ("removed", True)
            assert (tmp_path / line["path"]).read_bytes() == EPUB
    assert [p.name for p in (tmp_path / "books").rglob("*") if p.name.endswith(".tmp")] == []


# As a library call, from the main thread or another, the command leaves the
# host's signal dispositions as it found them.
IN_A_THREAD = """
import signal, sys, threading
import vantrel_cli
ending = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
def host(signum, frame):
    pass
signal.signal(signal.SIGHUP, host)
before = [signal.getsignal(signum) for signum in ending]
args = ["embed", "--json", "--placeholder", "16", "--in-place", "-r", "books", "--jobs", "2"]
statuses = []
thread = threading.Thread(target=lambda: statuses.append(vantrel_cli.main(args)))
thread.start()
thread.join()
statuses.append(vantrel_cli.main(["verify", "-q", "-r", "books", "--jobs", "2"]))
assert [signal.getsignal(signum) for signum in ending] == before
print(statuses)
"""


@POSIX_ONLY
def test_main_runs_in_any_thread_and_leaves_the_signal_dispositions(tree, workers):
    result = subprocess.run(
        [sys.executable, "-c", IN_A_THREAD], cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines()[-1] == "[1, 1]"  # notes.txt is no archive
    assert b"Traceback" not in result.stderr
    assert vantrel.verify((tree / "books" / "a" / "one.epub").read_bytes())["manifest_len"] == 16
