"""Outputs of embed_manifest and remove_manifest read by other ZIP tools:
Python's zipfile and Info-ZIP's unzip, on archives that zipfile wrote."""

import io
import shutil
import subprocess
import zipfile

import pytest
import vantrel
from corpus import zipfile_document
from messages import MANIFEST

STORE = bytes(range(256)) * 3

CONTENTS = {
    "mimetype": b"application/epub+zip",
    "text/empty.txt": b"",
    "text/lorem.txt": b"Lorem ipsum dolor sit amet. " * 40,
    "bin/all-bytes": bytes(range(256)) * 4,
    "caf\u00e9/\u00fcber.txt": b"non-ASCII name",
}


def zipfile_archive(compression=zipfile.ZIP_STORED, *, comment=b"", prefix=b"", manifest=None, stream=False):
    members = [(name, data, b"member comment") for name, data in CONTENTS.items()]
    if manifest is not None:
        members.append((MANIFEST, manifest))
    return zipfile_document(members, compression, comment=comment, prefix=prefix, stream=stream)


ARCHIVES = [
    pytest.param(zipfile_archive(), id="stored"),
    pytest.param(zipfile_archive(zipfile.ZIP_DEFLATED), id="deflated"),
    pytest.param(zipfile_archive(comment=b"archive comment"), id="archive comment"),
    pytest.param(zipfile_archive(prefix=b"#!/bin/sh\nexec true\n" * 3), id="prefix with adjusted offsets"),
    pytest.param(zipfile_archive(zipfile.ZIP_DEFLATED, stream=True), id="data descriptors"),
    pytest.param(zipfile_archive(zipfile.ZIP_DEFLATED, manifest=b"old store" * 10), id="manifest present"),
    pytest.param(zipfile_archive(prefix=b"PREFIX", manifest=b"old"), id="prefix and manifest"),
]

# (what is done to the document, the manifest store the output holds or None)
OUTPUTS = [
    pytest.param((lambda doc: vantrel.embed_manifest(doc, STORE), STORE), id="embed"),
    pytest.param((lambda doc: vantrel.embed_manifest(doc, b""), b""), id="embed empty store"),
    pytest.param(
        (lambda doc: vantrel.embed_manifest(vantrel.embed_manifest(doc, b"x" * 999), STORE), STORE), id="embed twice"
    ),
    pytest.param((vantrel.remove_manifest, None), id="remove"),
    pytest.param(
        (lambda doc: vantrel.remove_manifest(vantrel.embed_manifest(doc, STORE)), None), id="remove after embed"
    ),
]


@pytest.fixture(params=ARCHIVES)
def document(request):
    return request.param


@pytest.fixture(params=OUTPUTS)
def operation(request):
    return request.param


def test_zipfile_reads_every_output(document, operation):
    apply, store = operation
    out = apply(document)
    with zipfile.ZipFile(io.BytesIO(out)) as archive:
        assert archive.testzip() is None
        names = archive.namelist()
        assert [n for n in names if n != MANIFEST] == list(CONTENTS)
        for member, data in CONTENTS.items():
            assert archive.read(member) == data
        if store is not None:
            assert names.count(MANIFEST) == 1
            assert archive.read(MANIFEST) == store
            assert archive.getinfo(MANIFEST).compress_type == zipfile.ZIP_STORED
        else:
            assert MANIFEST not in names


@pytest.mark.skipif(shutil.which("unzip") is None, reason="Info-ZIP unzip is not installed")
def test_unzip_accepts_every_output(document, operation, tmp_path):
    path = tmp_path / "out.zip"
    apply, _ = operation
    path.write_bytes(apply(document))
    result = subprocess.run(["unzip", "-tq", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
