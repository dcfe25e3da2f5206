"""Documents that LibreOffice wrote, stamped by the command, read by the
readers people use: every stamped DOCX, XLSX and PPTX converts to PDF with
LibreOffice headless as its original does (the same pages), and epubcheck says
nothing of a stamped EPUB that it did not say of the original."""

from __future__ import annotations

from pathlib import Path

import corpus
import pytest
import vantrel
from cli_support import STORE, run
from office import converted, epubcheck_command, epubcheck_messages, missing

OOXML = ["docx", "xlsx", "pptx"]


def stamped_by_the_command(documents: dict, work: Path) -> dict:
    """`vantrel embed -r` over the documents: each one's stamped bytes."""
    originals = work / "originals"
    originals.mkdir()
    for name, data in documents.items():
        (originals / name).write_bytes(data)
    (work / "store.c2pa").write_bytes(STORE)
    result = run("embed", "--store", "store.c2pa", "--output-dir", "stamped", "-r", "originals", cwd=work)
    assert result.returncode == 0, result.stderr
    stamped = {name: (work / "stamped" / "originals" / name).read_bytes() for name in documents}
    assert all(vantrel.read_manifest(data) == STORE for data in stamped.values())
    return stamped


@pytest.fixture(scope="module")
def conversions(office, office_documents, tmp_path_factory):
    """(converted, pages) of each original and each stamped document, all
    converted in one start of LibreOffice."""
    if office is None:
        return None
    work = tmp_path_factory.mktemp("conversions")
    originals = {f"{extension}.{extension}": office_documents[extension] for extension in OOXML}
    stamped = stamped_by_the_command(originals, work)
    return converted(
        office,
        {**{f"original-{n}": d for n, d in originals.items()}, **{f"stamped-{n}": d for n, d in stamped.items()}},
        work,
    )


@pytest.mark.parametrize("extension", OOXML)
def test_a_stamped_office_document_converts_as_its_original(conversions, extension):
    if conversions is None:
        missing("LibreOffice (soffice) is not installed")
    original, stamped = (conversions[f"{which}-{extension}.{extension}"] for which in ("original", "stamped"))
    assert original[0] and original[1] >= 1, "LibreOffice did not convert its own document"
    assert stamped == original


@pytest.fixture(scope="module")
def epub_messages(office_documents, tmp_path_factory):
    """epubcheck's messages on each book and on its stamped copy."""
    command = epubcheck_command()
    if command is None:
        return None
    work = tmp_path_factory.mktemp("epubcheck")
    books = {"corpus.epub": corpus.epub()}
    if "epub" in office_documents:
        books["libreoffice.epub"] = office_documents["epub"]
    stamped = stamped_by_the_command(books, work)
    paths = {}
    for name in books:
        paths[f"original-{name}"] = work / "originals" / name
        paths[f"stamped-{name}"] = work / "stamped" / "originals" / name
    assert all(paths[f"stamped-{name}"].read_bytes() == stamped[name] for name in books)
    return epubcheck_messages(command, paths)


@pytest.mark.parametrize("book", ["corpus.epub", "libreoffice.epub"])
def test_a_stamped_epub_gets_no_new_message_from_epubcheck(epub_messages, office_documents, book):
    if epub_messages is None:
        missing("epubcheck (Debian: epubcheck) or Java is not installed")
    if book == "libreoffice.epub" and "epub" not in office_documents:
        missing("LibreOffice (soffice) is not installed")
    original, stamped = epub_messages[f"original-{book}"], epub_messages[f"stamped-{book}"]
    assert [line for line in stamped if line not in original] == []
