"""hashed_ranges on documents that independent tools wrote (tests/corpus.py),
and on LibreOffice's when it is installed: the ranges equal those that the
reference parser (c2pa_reference) computes from the archive's own records, and
the placeholder document and the document with the real store of the same size
give the same ranges over the same bytes, the property that signing rests on.
The same documents behind a self-extracting stub are refused: no range covers
the stub. On all of them, the tails of embed_manifest_tail and
remove_manifest_tail after their kept prefixes are vantrel's whole documents. A tool that is not installed is skipped with its name in the reason
(and fails the whole suite: tests/office.py)."""

from __future__ import annotations

import io
import shutil
import subprocess
import zipfile
from pathlib import Path

import c2pa_reference
import corpus
import pytest
import vantrel
import vantrel_c2pa
from messages import MANIFEST, NO_RECORD, unhashed
from office import SOURCES
from office import missing as skip_or_fail
from vantrel_c2pa import hashed_ranges

STUB = b"#!/bin/sh\necho 'a self-extracting stub'\nexit 0\n"
STORE_SIZE = 4096
REAL_STORE = (b"\x00\xffa signed C2PA manifest store" * 200)[:STORE_SIZE]


def behind_stub_zipfile(doc: bytes) -> bytes:
    """The members rewritten by zipfile after the stub, offsets counted from the
    stub's first byte."""
    with zipfile.ZipFile(io.BytesIO(doc)) as source:
        return corpus.zipfile_document([(info, source.read(info)) for info in source.infolist()], prefix=STUB)


def behind_stub_infozip(doc: bytes, work: Path) -> bytes:
    """The tool's own archive after the stub, its offsets adjusted by `zip -A`."""
    path = work / "stubbed.zip"
    path.write_bytes(STUB + doc)
    subprocess.run(["zip", "-q", "-A", str(path)], check=True, capture_output=True, env=corpus.TOOL_ENV)
    return path.read_bytes()


# As LibreOffice writes them: every member of a DOCX or XLSX with a data descriptor.
LIBREOFFICE = [f"libreoffice-{extension}" for extension in SOURCES]
KINDS = [*corpus.ZIPFILE_DOCUMENTS, *corpus.TOOL_DOCUMENTS]
DOCUMENTS = [*KINDS, *LIBREOFFICE]
STUBBED = [f"{name} behind a stub" for name in KINDS]


@pytest.fixture(scope="module")
def documents(tmp_path_factory, office_documents):
    work = tmp_path_factory.mktemp("c2pa-corpus")
    built = corpus.build_corpus(work)
    found, missing = dict(built.documents), dict(built.missing)
    for name in KINDS:
        stubbed = f"{name} behind a stub"
        if name in missing:
            missing[stubbed] = missing[name]
        elif name in corpus.ZIPFILE_DOCUMENTS:
            found[stubbed] = behind_stub_zipfile(found[name])
        elif shutil.which("zip") is None:
            missing[stubbed] = "zip is not installed (zip -A adjusts the offsets)"
        else:
            found[stubbed] = behind_stub_infozip(found[name], work)
    for extension in SOURCES:
        if extension in office_documents:
            found[f"libreoffice-{extension}"] = office_documents[extension]
        else:
            missing[f"libreoffice-{extension}"] = "LibreOffice (soffice) is not installed"
    return found, missing


def found_or_skip(name, documents):
    found, missing = documents
    if name in missing:
        skip_or_fail(missing[name])
    return found[name]


@pytest.fixture(params=DOCUMENTS)
def document(request, documents):
    return found_or_skip(request.param, documents)


@pytest.fixture(params=STUBBED)
def stubbed(request, documents):
    return found_or_skip(request.param, documents)


def hashed_bytes(doc: bytes, ranges) -> list[bytes]:
    members, central = ranges
    return [doc[start : start + length] for _, start, length in members] + [
        doc[start : start + length] for start, length in central
    ]


def test_a_stub_is_refused_before_and_after_embedding(stubbed):
    """A stub before the first member lies in no range: a streaming reader would
    read whatever a changed stub holds, under the same digest."""
    for doc in (stubbed, vantrel.embed_manifest(stubbed, bytes(STORE_SIZE))):
        with pytest.raises(ValueError) as raised:
            hashed_ranges(doc)
        assert raised.value.args == (unhashed(0, NO_RECORD),)


def test_ranges_match_the_reference_parser(document):
    for doc in (document, vantrel.embed_manifest(document, bytes(STORE_SIZE))):
        assert hashed_ranges(doc) == c2pa_reference.hashed_ranges(doc)


def test_placeholder_and_real_store_hash_the_same_bytes(document):
    placeholder = vantrel.embed_manifest(document, bytes(STORE_SIZE))
    signed = vantrel.embed_manifest(document, REAL_STORE)
    assert placeholder != signed
    ranges = hashed_ranges(placeholder)
    assert hashed_ranges(signed) == ranges
    assert hashed_bytes(signed, ranges) == hashed_bytes(placeholder, ranges)


def test_ranges_cover_everything_but_the_store_and_its_crc(document):
    """From offset 0 on, every byte lies in exactly one member range,
    in the manifest member, in a central directory range or in the manifest
    record's CRC-32 field: a range that stopped short of a data descriptor or ran
    past one leaves a gap or an overlap."""
    signed = vantrel.embed_manifest(document, REAL_STORE)
    members, central = hashed_ranges(signed)
    with zipfile.ZipFile(io.BytesIO(signed)) as zf:
        manifest_offset = zf.getinfo(MANIFEST).header_offset
    cd_start, _ = vantrel.central_directory_range(signed)
    spans = [(start, start + length) for _, start, length in members]
    spans.append((manifest_offset, cd_start))
    spans += [(start, start + length) for start, length in central]
    (cut,) = [
        (end, next_start) for (_, end), (next_start, _) in zip(spans[-len(central) :], spans[-len(central) + 1 :])
    ]
    assert cut[1] - cut[0] == 4
    spans.append(cut)
    spans.sort()
    assert spans[0][0] == 0 and spans[-1][1] == len(signed)
    assert all(end == next_start for (_, end), (next_start, _) in zip(spans, spans[1:]))


def utf8_name(info: zipfile.ZipInfo) -> str:
    # Without the UTF-8 flag (bit 11) zipfile decodes a name as code page 437;
    # the tools here write UTF-8 names either way.
    return info.filename if info.flag_bits & 0x800 else info.filename.encode("cp437").decode("utf-8")


def assert_tails_are_whole(document: bytes) -> None:
    """embed_manifest_tail and remove_manifest_tail, joined to the kept prefix,
    are what vantrel's functions return, with and without a store."""
    for doc in (document, vantrel.embed_manifest(document, bytes(STORE_SIZE))):
        kept, tail = vantrel_c2pa.embed_manifest_tail(doc, REAL_STORE)
        assert doc[:kept] + tail == vantrel.embed_manifest(doc, REAL_STORE)
        kept, tail = vantrel_c2pa.remove_manifest_tail(doc)
        assert doc[:kept] + tail == vantrel.remove_manifest(doc)


def test_tails_are_the_whole_documents(document):
    assert_tails_are_whole(document)


def test_tails_are_the_whole_documents_behind_a_stub(stubbed):
    assert_tails_are_whole(stubbed)


def test_members_are_those_that_zipfile_lists(document):
    members, _ = hashed_ranges(document)
    with zipfile.ZipFile(io.BytesIO(document)) as zf:
        infos = sorted(zf.infolist(), key=lambda info: info.header_offset)
    assert [(name, start) for name, start, _ in members] == [(utf8_name(i), i.header_offset) for i in infos]
