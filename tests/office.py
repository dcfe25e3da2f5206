"""Documents that LibreOffice writes, made once per test session, and the two
checks that readers make of them: LibreOffice headless converting a document
to PDF, and epubcheck. Each LibreOffice run has the session's own profile
(-env:UserInstallation), and converts every file given to it in one start.

A tool that is missing skips its tests, unless VANTREL_REQUIRE_TOOLS is set
(scripts/test.sh sets it, and installs the tools, outside --local): then the
test fails, so that the whole suite never passes with a check left out."""

from __future__ import annotations

import os
import re
import subprocess
from pathlib import Path
from typing import Dict, List, Optional, Tuple

import pytest
from corpus import TOOL_ENV, first_tool

TEXT = "A paragraph that LibreOffice writes.\n" * 20
SHEET = "name,count\n" + "".join(f"row {i},{i}\n" for i in range(50))
# A flat ODF presentation of two slides, which Impress opens and writes as PPTX.
DECK = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
   <draw:text-box><text:p>A slide that LibreOffice writes.</text:p></draw:text-box></draw:frame></draw:page>
  <draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
   <draw:text-box><text:p>A second slide.</text:p></draw:text-box></draw:frame></draw:page>
 </office:presentation></office:body>
</office:document>
"""
# The format LibreOffice writes, from which source.
SOURCES = {"docx": "text.txt", "odt": "text.txt", "epub": "text.txt", "xlsx": "sheet.csv", "pptx": "deck.fodp"}


def missing(reason: str) -> None:
    """Skip, or fail where the whole suite runs and must have every tool."""
    if os.environ.get("VANTREL_REQUIRE_TOOLS"):
        pytest.fail(f"{reason}, and the whole suite needs it (scripts/lib.sh ensure_interop_tools installs it)")
    pytest.skip(reason)


def soffice() -> Optional[str]:
    return first_tool("soffice", "libreoffice")


class Office:
    """LibreOffice headless with a profile of its own."""

    def __init__(self, program: str, work: Path) -> None:
        self.program = program
        self.work = work
        self.profile = (work / "profile").as_uri()

    def convert(self, extension: str, sources: List[Path], outdir: Path) -> None:
        """Every source converted to extension in one start of LibreOffice; a
        file it cannot convert is left without an output, as it leaves it."""
        subprocess.run(
            [
                self.program,
                "--headless",
                "--norestore",
                f"-env:UserInstallation={self.profile}",
                "--convert-to",
                extension,
                "--outdir",
                str(outdir),
                *map(str, sources),
            ],
            check=True,
            capture_output=True,
            timeout=300,
            env=TOOL_ENV,
        )

    def documents(self) -> Dict[str, bytes]:
        """A document of each format of SOURCES, as LibreOffice writes it:
        every member of a DOCX or XLSX with a data descriptor."""
        (self.work / "text.txt").write_text(TEXT)
        (self.work / "sheet.csv").write_text(SHEET)
        (self.work / "deck.fodp").write_text(DECK)
        made = {}
        for extension, source in SOURCES.items():
            self.convert(extension, [self.work / source], self.work / "office")
            made[extension] = (self.work / "office" / f"{Path(source).stem}.{extension}").read_bytes()
        return made


@pytest.fixture(scope="session")
def office(tmp_path_factory) -> Optional[Office]:
    program = soffice()
    return None if program is None else Office(program, tmp_path_factory.mktemp("libreoffice"))


@pytest.fixture(scope="session")
def office_documents(office) -> Dict[str, bytes]:
    """The documents of SOURCES by extension; empty without LibreOffice."""
    return {} if office is None else office.documents()


def pdf_pages(pdf: bytes) -> int:
    """The pages of a PDF that LibreOffice writes (its page objects are not compressed)."""
    return len(re.findall(rb"/Type\s*/Page(?![a-zA-Z])", pdf))


def converted(office: Office, documents: Dict[str, bytes], work: Path) -> Dict[str, Tuple[bool, int]]:
    """Each document (name: bytes, the name with its extension) converted to
    PDF in one start of LibreOffice: whether it converted, and its pages."""
    sources = work / "to-pdf"
    sources.mkdir()
    for name, data in documents.items():
        (sources / name).write_bytes(data)
    office.convert("pdf", [sources / name for name in documents], work / "pdf")
    result = {}
    for name in documents:
        pdf = work / "pdf" / f"{Path(name).stem}.pdf"
        result[name] = (True, pdf_pages(pdf.read_bytes())) if pdf.exists() else (False, 0)
    return result


def epubcheck_command() -> Optional[List[str]]:
    """epubcheck, run by Java straight from its jar (Debian installs the jar as
    the command, which runs only where the kernel is set up to run jars)."""
    found = first_tool("epubcheck")
    java = first_tool("java")
    if found is None or java is None:
        return None
    jar = os.path.realpath(found)
    with open(jar, "rb") as start:
        is_jar = start.read(2) == b"PK"
    # The client compiler only: checking one small book is over before the other pays.
    return [java, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar", jar] if is_jar else [found]


def epubcheck_messages(command: List[str], books: Dict[str, Path]) -> Dict[str, List[str]]:
    """Each book's messages from epubcheck, its own name taken out of them; the
    books are checked side by side."""
    running = {
        name: subprocess.Popen([*command, str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=TOOL_ENV)
        for name, path in books.items()
    }
    messages = {}
    for name, process in running.items():
        output = process.communicate(timeout=300)[0].decode(errors="replace")
        lines = [line.replace(str(books[name]), "BOOK") for line in output.splitlines()]
        messages[name] = sorted(line for line in lines if re.match(r"(FATAL|ERROR|WARNING|INFO|USAGE)\(", line))
    return messages
