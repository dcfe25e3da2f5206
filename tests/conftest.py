"""The suite's own options, and the fixtures that several test files use.

--smoke runs a representative part of the suite: every test marked smoke, and
the first cases of every test file but the sweeps (marked sweep), which run in
the whole suite alone. The test command runs the whole suite on
the oldest and the newest CPython and against the sanitized module, and this
part on the interpreters and platforms in between (see docs/development.md).
"""

from __future__ import annotations

import io
import zipfile
from collections import Counter
from typing import Dict, Optional

import pytest
from cli_support import EPUB, STORE
from office import Office, soffice

# How many of a file's first cases --smoke keeps, beside those marked smoke.
FIRST_CASES = 2


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption(
        "--smoke",
        action="store_true",
        help=f"run the tests marked smoke and the first {FIRST_CASES} cases of every test file",
    )


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "smoke: a case that --smoke runs: together they call every function of both modules "
        "and the command's main paths",
    )
    config.addinivalue_line(
        "markers", "sweep: a sweep of many runs (faults, signals, inputs), left out of --smoke's first cases"
    )


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if not config.getoption("--smoke"):
        return
    seen: Counter[str] = Counter()
    kept, left = [], []
    for item in items:
        file = item.nodeid.split("::")[0]
        sweep = item.get_closest_marker("sweep") is not None
        seen[file] += not sweep
        first = not sweep and seen[file] <= FIRST_CASES
        (kept if first or item.get_closest_marker("smoke") else left).append(item)
    items[:] = kept
    config.hook.pytest_deselected(items=left)


# The fixtures of several test files. They import vantrel when they run:
# scripts/check-dist.sh runs test_packaging.py where vantrel is not installed.


@pytest.fixture
def files(tmp_path):
    """A document without a store, one with, a store file and a file that is no archive."""
    import vantrel

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("OEBPS/text.xhtml", "<html/>" * 20, compress_type=zipfile.ZIP_DEFLATED)
    (tmp_path / "book.epub").write_bytes(out.getvalue())
    (tmp_path / "store.c2pa").write_bytes(STORE)
    (tmp_path / "notes.txt").write_bytes(b"not a ZIP archive")
    (tmp_path / "signed.epub").write_bytes(vantrel.embed_manifest(out.getvalue(), STORE))
    return tmp_path


@pytest.fixture
def tree(tmp_path):
    """books/: plain and signed EPUBs in nested folders, a placeholder, a file
    that is no archive; beside it a store file."""
    import vantrel

    books = tmp_path / "books"
    for folder in ("a", "a/deep", "b"):
        (books / folder).mkdir(parents=True)
    (books / "a" / "one.epub").write_bytes(EPUB)
    (books / "a" / "deep" / "two.epub").write_bytes(vantrel.embed_manifest(EPUB, STORE))
    (books / "a" / "notes.txt").write_bytes(b"not a ZIP archive")
    (books / "b" / "three.epub").write_bytes(EPUB)
    (books / "b" / "stamp.epub").write_bytes(vantrel.embed_manifest(EPUB, bytes(64)))
    (tmp_path / "store.c2pa").write_bytes(STORE)
    return tmp_path


@pytest.fixture(params=["forked", "spawned"])
def workers(request, monkeypatch):
    """Each way the command starts its workers: forked, and spawned as on
    macOS and Windows, which the command takes on Linux when told."""
    if request.param == "spawned":
        monkeypatch.setenv("VANTREL_TEST_SPAWNED_WORKERS", "1")
    else:
        monkeypatch.delenv("VANTREL_TEST_SPAWNED_WORKERS", raising=False)
    return request.param


@pytest.fixture(scope="session")
def office(tmp_path_factory) -> Optional[Office]:
    program = soffice()
    return None if program is None else Office(program, tmp_path_factory.mktemp("libreoffice"))


@pytest.fixture(scope="session")
def office_documents(office) -> Dict[str, bytes]:
    """The documents of SOURCES by extension; empty without LibreOffice."""
    return {} if office is None else office.documents()
