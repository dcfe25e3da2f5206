"""Documents that LibreOffice writes, made once per test session, and the two
checks that readers make of them: LibreOffice headless converting a document
to PDF, and epubcheck. Each LibreOffice run has the session's own profile
(-env:UserInstallation), and converts every file given to it in one start.

A tool that is missing skips its tests, unless VANTREL_REQUIRE_TOOLS is set
(scripts/test.sh sets it, and installs the tools, outside --local): then the
test fails, so that the whole suite never passes with a check left out."""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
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
        file it cannot convert is left without an output, as it leaves it.
        Where VANTREL_TOOL_CACHE names a folder (the test command's, for one
        run), the outputs of the same sources are taken from there: the suites
        of one run, which make the same documents, start LibreOffice once."""
        cache = os.environ.get("VANTREL_TOOL_CACHE")
        outputs = [f"{source.stem}.{extension}" for source in sources]
        if cache is None:
            self._run(extension, sources, outdir)
            return
        key = hashlib.sha256(repr([self.program, extension]).encode())
        for source in sources:
            key.update(repr(source.name).encode() + b"\0" + source.read_bytes())
        kept = Path(cache) / "libreoffice" / key.hexdigest()
        if not kept.is_dir():
            self._run(extension, sources, outdir)
            kept.parent.mkdir(parents=True, exist_ok=True)
            made = Path(tempfile.mkdtemp(dir=kept.parent))
            for name in outputs:
                if (outdir / name).exists():
                    shutil.copyfile(outdir / name, made / name)
            try:
                made.rename(kept)
            except OSError:  # another suite of the run kept the same outputs first
                shutil.rmtree(made)
            return
        outdir.mkdir(parents=True, exist_ok=True)
        for name in outputs:
            if (kept / name).exists():
                shutil.copyfile(kept / name, outdir / name)

    def _run(self, extension: str, sources: List[Path], outdir: Path) -> None:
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
    books are checked side by side. Where VANTREL_TOOL_CACHE names a folder,
    a book of the same bytes is checked once in a run (see Office.convert)."""
    cache = os.environ.get("VANTREL_TOOL_CACHE")
    kept: Dict[str, Path] = {}
    if cache is not None:
        folder = Path(cache) / "epubcheck"
        folder.mkdir(parents=True, exist_ok=True)
        for name, path in books.items():
            key = hashlib.sha256(repr(command).encode() + b"\0" + path.read_bytes()).hexdigest()
            kept[name] = folder / f"{key}.json"
    messages = {name: json.loads(kept[name].read_text()) for name in books if name in kept and kept[name].exists()}
    running = {
        name: subprocess.Popen([*command, str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=TOOL_ENV)
        for name, path in books.items()
        if name not in messages
    }
    for name, process in running.items():
        output = process.communicate(timeout=300)[0].decode(errors="replace")
        lines = [line.replace(str(books[name]), "BOOK") for line in output.splitlines()]
        messages[name] = sorted(line for line in lines if re.match(r"(FATAL|ERROR|WARNING|INFO|USAGE)\(", line))
        if name in kept:
            made = kept[name].with_name(f"{kept[name].name}.{os.getpid()}")
            made.write_text(json.dumps(messages[name]))
            os.replace(made, kept[name])
    return messages
