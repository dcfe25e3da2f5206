"""Outputs of embed, replace and remove on documents that independent tools
wrote (tests/corpus.py), read back by independent readers: Info-ZIP's unzip,
7-Zip, bsdtar, Java's java.util.zip.ZipFile and Python's zipfile. Every reader
must accept every output and find every other member's bytes unchanged: what a
reader finds in an output, the manifest aside, is what it finds in the
document the output came from. A reader that is not installed is skipped with
its name in the reason."""

from __future__ import annotations

import hashlib
import io
import shutil
import struct
import subprocess
import zipfile
from pathlib import Path

import corpus
import pytest
import vantrel
from messages import MANIFEST

STORE = b"\x00a C2PA manifest store\xff" * 20
OLD_STORE = b"an older store, longer than the new one" * 40

OPERATIONS = {
    "embed": lambda doc: vantrel.embed_manifest(doc, STORE),
    "replace": lambda doc: vantrel.embed_manifest(vantrel.embed_manifest(doc, OLD_STORE), STORE),
    "remove": lambda doc: vantrel.remove_manifest(vantrel.embed_manifest(doc, STORE)),
    "remove when absent": vantrel.remove_manifest,
}
STORE_AFTER = {"embed": STORE, "replace": STORE, "remove": None, "remove when absent": None}
DOCUMENTS = [*corpus.ZIPFILE_DOCUMENTS, *corpus.TOOL_DOCUMENTS]


class Outputs:
    """The documents, and every operation's output, written as files."""

    def __init__(self, root: Path):
        self.corpus = corpus.build_corpus(root)
        self.paths = {}  # (document, operation or None for the original) -> path
        for name, doc in self.corpus.documents.items():
            self.paths[name, None] = root / f"{name}.original.zip"
            self.paths[name, None].write_bytes(doc)
            for operation, apply in OPERATIONS.items():
                path = root / f"{name}.{operation.replace(' ', '-')}.zip"
                path.write_bytes(apply(doc))
                self.paths[name, operation] = path


@pytest.fixture(scope="module")
def outputs(tmp_path_factory):
    return Outputs(tmp_path_factory.mktemp("interop"))


@pytest.fixture(params=DOCUMENTS)
def document(request, outputs):
    if request.param in outputs.corpus.missing:
        pytest.skip(f"no {request.param} document: {outputs.corpus.missing[request.param]}")
    return request.param


def digest(data: bytes) -> str:
    return hashlib.sha256(data).hexdigest()


def run(*args, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, env=corpus.TOOL_ENV, timeout=300, **kwargs)


def extracted(root: Path) -> dict:
    return {str(p.relative_to(root)): digest(p.read_bytes()) for p in sorted(root.rglob("*")) if p.is_file()}


class Refused(Exception):
    """A reader refused an archive; the message is the reader's own complaint."""


def accept_if(condition, complaint: str) -> None:
    if not condition:
        raise Refused(complaint)


# Each reader tests an archive and returns {member name: sha-256 of its content}
# as that reader names and reads them, or raises Refused.

UNZIP_SKIPPED = 81  # some members use a compression that unzip was built without


def read_with_unzip(path: Path, scratch: Path) -> dict:
    test = run("unzip", "-tq", str(path), text=True)
    accept_if(test.returncode in (0, UNZIP_SKIPPED), f"unzip -t: {test.stdout}{test.stderr}")
    out = scratch / "unzip"
    unpack = run("unzip", "-qq", "-o", str(path), "-d", str(out), text=True)
    accept_if(unpack.returncode == test.returncode, f"unzip: {unpack.stdout}{unpack.stderr}")
    members = extracted(out)
    if test.returncode == UNZIP_SKIPPED:
        # "N files skipped because of unsupported compression or encoding."
        members["<skipped by unzip>"] = test.stdout.strip().splitlines()[-1]
    return members


def read_with_7zip(path: Path, scratch: Path) -> dict:
    test = run(corpus.sevenzip(), "t", "-bd", str(path), text=True)
    accept_if(test.returncode == 0, f"7z t: {test.stdout}{test.stderr}")
    # 7-Zip warns (exit 1) on anything odd; an output must draw no warning that
    # its document did not.
    accept_if("WARNING" not in test.stdout.upper(), test.stdout)
    out = scratch / "7z"
    unpack = run(corpus.sevenzip(), "x", "-bd", "-y", f"-o{out}", str(path), text=True)
    accept_if(unpack.returncode == 0, f"7z x: {unpack.stdout}{unpack.stderr}")
    return extracted(out)


def read_with_bsdtar(path: Path, scratch: Path) -> dict:
    listing = run("bsdtar", "-tf", str(path), text=True)
    accept_if(listing.returncode == 0, f"bsdtar -t: {listing.stderr}")
    out = scratch / "bsdtar"
    out.mkdir()
    unpack = run("bsdtar", "-xf", str(path), "-C", str(out), text=True)
    accept_if(unpack.returncode == 0, f"bsdtar -x: {unpack.stderr}")
    return extracted(out)


def read_with_zipfile(path: Path, scratch: Path) -> dict:
    with zipfile.ZipFile(path) as archive:
        accept_if(archive.testzip() is None, "zipfile: a member fails its CRC-32")
        return {info.filename: digest(archive.read(info)) for info in archive.infolist()}


class JavaReader:
    """java.util.zip.ZipFile over every file at once, one JVM for the module."""

    def __init__(self, build: Path, paths: list):
        source = Path(__file__).parent / "java" / "ListZip.java"
        compiled = run("javac", "-d", str(build), str(source), text=True)
        assert compiled.returncode == 0, compiled.stderr
        listing = run("java", "-cp", str(build), "ListZip", *map(str, paths), text=True)
        assert listing.returncode == 0, listing.stderr
        self.members = {str(p): {} for p in paths}
        self.errors = {}
        for line in listing.stdout.splitlines():
            path, name, value = line.split("\t")
            if name == "ERROR":
                self.errors[path] = value
            else:
                self.members[path][name] = value

    def __call__(self, path: Path, scratch: Path) -> dict:
        accept_if(str(path) not in self.errors, f"java.util.zip.ZipFile: {self.errors.get(str(path))}")
        return self.members[str(path)]


READERS = {
    "unzip": (lambda: shutil.which("unzip"), "Info-ZIP unzip is not installed"),
    "7zip": (corpus.sevenzip, "7-Zip (7z, 7zz or 7za) is not installed"),
    "bsdtar": (lambda: shutil.which("bsdtar"), "bsdtar (libarchive-tools) is not installed"),
    "java": (lambda: shutil.which("javac") and shutil.which("java"), "javac and java (a JDK) are not installed"),
    "zipfile": (lambda: True, ""),
}


@pytest.fixture(scope="module")
def java_reader(outputs, tmp_path_factory):
    return JavaReader(tmp_path_factory.mktemp("java"), list(outputs.paths.values()))


@pytest.fixture(params=list(READERS))
def reader(request):
    present, why = READERS[request.param]
    if not present():
        pytest.skip(f"{request.param} reader not run: {why}")
    if request.param == "java":
        return request.getfixturevalue("java_reader")
    return {"unzip": read_with_unzip, "7zip": read_with_7zip, "bsdtar": read_with_bsdtar, "zipfile": read_with_zipfile}[
        request.param
    ]


def test_reader_accepts_every_output(reader, document, outputs, tmp_path):
    def read(operation):
        path = outputs.paths[document, operation]
        scratch = tmp_path / str(operation)
        scratch.mkdir()
        try:
            return reader(path, scratch)
        except Refused as refusal:
            raise Refused(str(refusal).replace(str(path), "<archive>")) from None

    try:
        original = read(None)
    except Refused as refusal:
        # The reader cannot read the document itself (Java's ZipFile refuses
        # bzip2 and LZMA members outright): every output must draw the very same
        # refusal, and no other.
        for operation in STORE_AFTER:
            with pytest.raises(Refused) as again:
                read(operation)
            assert str(again.value) == str(refusal), operation
        return
    original.pop(MANIFEST, None)
    for operation, store in STORE_AFTER.items():
        found = read(operation)
        manifest = found.pop(MANIFEST, None)
        assert found == original, operation
        assert manifest == (None if store is None else digest(store)), operation


def test_each_output_reads_back_through_vantrel(document, outputs):
    for operation, store in STORE_AFTER.items():
        out = outputs.paths[document, operation].read_bytes()
        assert vantrel.read_manifest(out) == store, operation
        report = vantrel.verify(out)
        assert report["is_valid_zip"] and report["has_manifest"] == (store is not None)


def first_local_header(doc: bytes) -> tuple:
    signature, method, name_len, extra_len = struct.unpack_from("<I4xH16xHH", doc)
    return signature, method, doc[30 : 30 + name_len], extra_len


def test_epub_mimetype_stays_first_and_stored(outputs):
    for operation in STORE_AFTER:
        doc = outputs.paths["epub", operation].read_bytes()
        assert first_local_header(doc) == (0x04034B50, 0, b"mimetype", 0), operation
        assert doc[38:58] == b"application/epub+zip", operation


def test_manifest_member_is_stored_and_last(document, outputs):
    for operation in ("embed", "replace"):
        out = outputs.paths[document, operation].read_bytes()
        with zipfile.ZipFile(io.BytesIO(out)) as archive:
            infos = sorted(archive.infolist(), key=lambda info: info.header_offset)
        assert [info.filename for info in infos].count(MANIFEST) == 1
        assert infos[-1].filename == MANIFEST
        assert infos[-1].compress_type == zipfile.ZIP_STORED and infos[-1].flag_bits == 0
