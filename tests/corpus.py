"""Documents written by ZIP tools that nobody here wrote, built at test time.

``build_corpus(workdir)`` writes one set of files with each tool it finds and
returns the documents by name, with the tools that are missing. Every document
holds the members of ``FILES`` (a jar adds its own manifest, a directory tool
adds directory entries); the EPUB and DOCX packages hold their own members.
"""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import warnings
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

from zipbuild import Unseekable

FILES = {
    "docs/readme.txt": b"A plain text member.\n" * 60,
    "docs/empty.txt": b"",
    "bin/all-bytes.bin": bytes(range(256)) * 8,
    "caf\u00e9/\u00fcber.txt": b"A member with a non-ASCII name.\n",
}

ARCHIVE_COMMENT = b"an archive comment written by the tool"

# The tools are not ours: when the tests run with a sanitizer runtime preloaded
# for the module, the tools run without it.
TOOL_ENV = {
    key: value
    for key, value in os.environ.items()
    if key not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")
}


@dataclass
class Corpus:
    documents: dict = field(default_factory=dict)  # name -> bytes
    missing: dict = field(default_factory=dict)  # document name -> why it is missing


def first_tool(*names: str) -> Optional[str]:
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def sevenzip() -> Optional[str]:
    return first_tool("7z", "7zz", "7za")


def write_files(root: Path) -> list:
    for name, data in FILES.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return list(FILES)


def run(args: list, cwd: Path, **kwargs) -> None:
    kwargs.setdefault("env", TOOL_ENV)
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


# Each tool writer gets the directory holding FILES and an output path, and
# writes the archive there.


def infozip(level: str) -> Callable:
    def write(src: Path, out: Path) -> None:
        run(["zip", "-q", level, str(out), *FILES], src)

    return write


def infozip_pipe(src: Path, out: Path) -> None:
    # Written to a pipe, zip cannot seek back: every member gets a data
    # descriptor and zero sizes in its local header.
    with open(out, "wb") as sink:
        zipper = subprocess.Popen(["zip", "-q", "-X", "-", *FILES], cwd=src, stdout=subprocess.PIPE, env=TOOL_ENV)
        subprocess.run(["cat"], stdin=zipper.stdout, stdout=sink, check=True, env=TOOL_ENV)
        zipper.stdout.close()
        if zipper.wait() != 0:
            raise subprocess.CalledProcessError(zipper.returncode, "zip -")


def infozip_comment(src: Path, out: Path) -> None:
    run(["zip", "-q", "-X", str(out), *FILES], src)
    run(["zip", "-q", "-z", str(out)], src, input=ARCHIVE_COMMENT)


def jar(src: Path, out: Path) -> None:
    run(["jar", "--create", "--file", str(out), *FILES], src)


def sevenzip_writer(method: str) -> Callable:
    def write(src: Path, out: Path) -> None:
        run([sevenzip(), "a", "-tzip", "-bd", f"-mm={method}", str(out), *FILES], src)

    return write


def bsdtar(compression: str) -> Callable:
    def write(src: Path, out: Path) -> None:
        run(
            ["bsdtar", "--format", "zip", "--options", f"zip:compression={compression}", "-cf", str(out), *FILES],
            src,
            env={**TOOL_ENV, "LC_ALL": "C.UTF-8"},
        )

    return write


TOOL_DOCUMENTS = {
    # document name: (what must be installed, writer)
    "infozip-deflated": ("zip", infozip("-6")),
    "infozip-stored": ("zip", infozip("-0")),
    "infozip-pipe-descriptors": ("zip", infozip_pipe),
    "infozip-archive-comment": ("zip", infozip_comment),
    "jar": ("jar", jar),
    "7zip-deflated": ("7z", sevenzip_writer("Deflate")),
    "7zip-stored": ("7z", sevenzip_writer("Copy")),
    "bsdtar-deflated": ("bsdtar", bsdtar("deflate")),
    "bsdtar-stored": ("bsdtar", bsdtar("store")),
}


def zipfile_document(
    members, compression: int = zipfile.ZIP_STORED, *, comment: bytes = b"", prefix: bytes = b"", stream: bool = False
) -> bytes:
    """What Python's zipfile writes: members, each (name or ZipInfo, data) or
    (name or ZipInfo, data, comment), in order, after prefix, into one stream, so
    that the offsets count from the start of the whole input, as `zip -A` adjusts
    them. A stream has no seek: zipfile then writes data descriptors."""
    target = Unseekable() if stream else io.BytesIO()
    out = target.buffer if stream else target
    out.write(prefix)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # duplicate names are meant
        with zipfile.ZipFile(target, "w", compression=compression) as archive:
            for name, data, *member_comment in members:
                archive.writestr(name, data)
                if member_comment:
                    archive.infolist()[-1].comment = member_comment[0]
            archive.comment = comment
    return out.getvalue()


def dated(name: str, compression: int = zipfile.ZIP_STORED) -> zipfile.ZipInfo:
    """A ZipInfo with a fixed time, so that the same call writes the same bytes."""
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
    info.compress_type = compression
    return info


def epub() -> bytes:
    """An EPUB: its mimetype member first, stored, with no extra field."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr(zipfile.ZipInfo("mimetype"), b"application/epub+zip")
        deflated = {
            "META-INF/container.xml": b'<?xml version="1.0"?><container version="1.0" '
            b'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
            b'<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
            b"</rootfiles></container>",
            "OEBPS/content.opf": b'<?xml version="1.0"?><package version="3.0" '
            b'xmlns="http://www.idpf.org/2007/opf" unique-identifier="id"><metadata/>'
            b'<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>'
            b'</manifest><spine><itemref idref="c1"/></spine></package>',
            "OEBPS/c1.xhtml": b"<html><body>" + b"<p>Chapter one.</p>" * 40 + b"</body></html>",
        }
        for name, data in deflated.items():
            archive.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def docx() -> bytes:
    """A DOCX-like OOXML package, declaring the manifest's content type."""
    members = {
        "[Content_Types].xml": b'<?xml version="1.0"?><Types '
        b'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        b'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        b'<Default Extension="xml" ContentType="application/xml"/>'
        b'<Default Extension="c2pa" ContentType="application/c2pa"/>'
        b'<Override PartName="/word/document.xml" ContentType="application/'
        b'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        "_rels/.rels": b'<?xml version="1.0"?><Relationships '
        b'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        b'<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
        b'relationships/officeDocument" Target="word/document.xml"/></Relationships>',
        "word/document.xml": b'<?xml version="1.0"?><w:document '
        b'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
        + b"<w:p><w:r><w:t>Hello.</w:t></w:r></w:p>" * 30
        + b"</w:body></w:document>",
        "docProps/core.xml": b'<?xml version="1.0"?><cp:coreProperties '
        b'xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"/>',
    }
    return zipfile_document(members.items(), zipfile.ZIP_DEFLATED, stream=True)


ZIPFILE_DOCUMENTS = {
    "zipfile-stored": lambda: zipfile_document(FILES.items(), zipfile.ZIP_STORED),
    "zipfile-deflated": lambda: zipfile_document(FILES.items(), zipfile.ZIP_DEFLATED),
    "zipfile-bzip2": lambda: zipfile_document(FILES.items(), zipfile.ZIP_BZIP2),
    "zipfile-lzma": lambda: zipfile_document(FILES.items(), zipfile.ZIP_LZMA),
    "zipfile-stream-descriptors": lambda: zipfile_document(FILES.items(), zipfile.ZIP_DEFLATED, stream=True),
    "epub": epub,
    "docx": docx,
}


def tool_present(tool: str) -> bool:
    return (sevenzip() if tool == "7z" else shutil.which(tool)) is not None


def build_corpus(workdir: Path) -> Corpus:
    corpus = Corpus()
    for name, make in ZIPFILE_DOCUMENTS.items():
        corpus.documents[name] = make()
    src = workdir / "files"
    write_files(src)
    for name, (tool, write) in TOOL_DOCUMENTS.items():
        if not tool_present(tool):
            corpus.missing[name] = f"{tool} is not installed"
            continue
        out = workdir / f"{name}.zip"
        write(src, out)
        corpus.documents[name] = out.read_bytes()
    return corpus
