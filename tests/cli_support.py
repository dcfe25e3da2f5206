"""What the command's tests share: where the command is, how it is run,
the documents its tests work on and what its output is read with."""

from __future__ import annotations

import io
import json
import os
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

# Where pip put the console script: bin/vantrel, or Scripts\vantrel.exe on Windows.
COMMAND = Path(sysconfig.get_path("scripts")) / ("vantrel.exe" if os.name == "nt" else "vantrel")
STORE = b"\x00\x00\x00\x1ejumbc2pa stand-in store"
OTHER_STORE = b"\x00\x00\x00\x1fjumbc2pa another signed store"


def posix_only(reason: str) -> pytest.MarkDecorator:
    """For a test of what Windows does not have, said at the test."""
    return pytest.mark.skipif(os.name != "posix", reason=f"POSIX only: {reason}")


def run(*args: str, command=(str(COMMAND),), **kwargs) -> subprocess.CompletedProcess:
    if not COMMAND.exists():
        pytest.fail(f"no {COMMAND}: install the wheel into this interpreter's environment")
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    return subprocess.run([*command, *args], timeout=60, **kwargs)


def on_terminal(*args: str, cwd: Path) -> tuple[subprocess.CompletedProcess, bytes]:
    """Run with standard output on a pseudo-terminal; returns what reached it."""
    pty = pytest.importorskip("pty", reason="needs a pseudo-terminal (POSIX)")
    controller, terminal = pty.openpty()
    try:
        result = run(*args, cwd=cwd, stdout=terminal)
        os.set_blocking(controller, False)
        shown = b""
        try:
            while chunk := os.read(controller, 65536):
                shown += chunk
        except BlockingIOError:
            pass
    finally:
        os.close(terminal)
        os.close(controller)
    return result, shown


def snapshot(folder: Path) -> dict[str, bytes]:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def package(members: dict[str, str]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, text in members.items():
            zf.writestr(name, text, zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED)
    return out.getvalue()


EPUB = package({"mimetype": "application/epub+zip", "OEBPS/text.xhtml": "<html/>" * 10})
ODT = package({"mimetype": "application/vnd.oasis.opendocument.text", "content.xml": "<office/>"})
DOCX = package({"[Content_Types].xml": "<Types/>", "word/document.xml": "<w/>"})
DECLARED = '<Types><Default Extension="c2pa" ContentType="application/c2pa"/></Types>'
DOCX_DECLARED = package({"[Content_Types].xml": DECLARED, "word/document.xml": "<w/>"})


WALKED = ["books/a/deep/two.epub", "books/a/notes.txt", "books/a/one.epub", "books/b/stamp.epub", "books/b/three.epub"]


def json_lines(output: bytes) -> list[dict]:
    return [json.loads(line) for line in output.decode().splitlines()]


PEAK = """
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
# In bytes on macOS, in KiB elsewhere.
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * (1 if sys.platform == "darwin" else 1024))
"""


def peak_memory(*args: str, cwd: Path) -> int:
    """The command's peak resident memory in bytes, by the resource module,
    which POSIX alone has: on Windows the test that asks for it skips there."""
    if sys.platform == "win32":
        pytest.skip("the resource module's peak memory of the children (POSIX)")
    result = run(*args, command=(sys.executable, "-c", PEAK, str(COMMAND)), cwd=cwd)
    assert result.returncode == 0, result.stderr
    return int(result.stdout)
