"""Outputs of embed_manifest and remove_manifest read by other ZIP tools:
Python's zipfile and Info-ZIP's unzip, on archives that zipfile wrote."""

import io
import shutil
import subprocess
import zipfile

import pytest

import vantrel
from zipbuild import Unseekable

MANIFEST = "META-INF/content_credential.c2pa"
STORE = bytes(range(256)) * 3

CONTENTS = {
    "mimetype": b"application/epub+zip",
    "text/empty.txt": b"",
    "text/lorem.txt": b"Lorem ipsum dolor sit amet. " * 40,
    "bin/all-bytes": bytes(range(256)) * 4,
    "caf\u00e9/\u00fcber.txt": b"non-ASCII name",
}



def zipfile_archive(
    compression=zipfile.ZIP_STORED, *, comment=b"", prefix=b"", manifest=None, stream=False
):
    target = Unseekable() if stream else io.BytesIO()
    out = target.buffer if stream else target
    # Mode "a" on bytes that hold no archive appends one after them, with offsets
    # counted from the start of the whole input, as `zip -A` adjusts them.
    out.write(prefix)
    with zipfile.ZipFile(target, "a" if prefix else "w", compression=compression) as archive:
        for name, data in CONTENTS.items():
            archive.writestr(name, data)
            archive.getinfo(name).comment = b"member comment"
        if manifest is not None:
            archive.writestr(MANIFEST, manifest)
        archive.comment = comment
    return out.getvalue()


ARCHIVES = {
    "stored": zipfile_archive(),
    "deflated": zipfile_archive(zipfile.ZIP_DEFLATED),
    "archive comment": zipfile_archive(comment=b"archive comment"),
    "prefix with adjusted offsets": zipfile_archive(prefix=b"#!/bin/sh\nexec true\n" * 3),
    "data descriptors": zipfile_archive(zipfile.ZIP_DEFLATED, stream=True),
    "manifest present": zipfile_archive(zipfile.ZIP_DEFLATED, manifest=b"old store" * 10),
    "prefix and manifest": zipfile_archive(prefix=b"PREFIX", manifest=b"old"),
}

OUTPUTS = {
    "embed": lambda doc: vantrel.embed_manifest(doc, STORE),
    "embed empty store": lambda doc: vantrel.embed_manifest(doc, b""),
    "embed twice": lambda doc: vantrel.embed_manifest(vantrel.embed_manifest(doc, b"x" * 999), STORE),
    "remove": vantrel.remove_manifest,
    "remove after embed": lambda doc: vantrel.remove_manifest(vantrel.embed_manifest(doc, STORE)),
}
EXPECTED_MANIFEST = {"embed": STORE, "embed empty store": b"", "embed twice": STORE}


@pytest.fixture(params=ARCHIVES.values(), ids=list(ARCHIVES))
def document(request):
    return request.param


@pytest.fixture(params=OUTPUTS.items(), ids=list(OUTPUTS))
def operation(request):
    return request.param


def test_zipfile_reads_every_output(document, operation):
    name, apply = operation
    out = apply(document)
    with zipfile.ZipFile(io.BytesIO(out)) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        assert [n for n in names if n != MANIFEST] == list(CONTENTS)
        for member, data in CONTENTS.items():
            assert archive.read(member) == data
        if name in EXPECTED_MANIFEST:
            assert names.count(MANIFEST) == 1
            assert archive.read(MANIFEST) == EXPECTED_MANIFEST[name]
            assert archive.getinfo(MANIFEST).compress_type == zipfile.ZIP_STORED
        else:
            assert MANIFEST not in names


@pytest.mark.skipif(shutil.which("unzip") is None, reason="Info-ZIP unzip is not installed")
def test_unzip_accepts_every_output(document, operation, tmp_path):
    path = tmp_path / "out.zip"
    path.write_bytes(operation[1](document))
    result = subprocess.run(["unzip", "-tq", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
