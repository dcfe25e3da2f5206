"""What the sdist, the abi3 wheel and the repaired manylinux wheel hold, and
what the package index shows of them.

The checks of the distribution files run when VANTREL_DIST names the folder
that scripts/check-dist.sh fills; the tool checks (abi3audit, auditwheel,
stubtest, mypy) are steps of that script. The checks of the installed module
run wherever the suite runs.
"""

from __future__ import annotations

import email.parser
import html.parser
import importlib.metadata
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

DIST = os.environ.get("VANTREL_DIST")
needs_dist = pytest.mark.skipif(not DIST, reason="scripts/check-dist.sh sets VANTREL_DIST")

ROOT = Path(__file__).resolve().parent.parent
# The package index shows the README.
INDEX_PAGE = ROOT / "README.md"
STUB = "vantrel-stubs/__init__.pyi"
C2PA_STUB = "vantrel_c2pa-stubs/__init__.pyi"
CLI = ROOT / "src" / "cli"
CLI_FILES = {path.relative_to(CLI).as_posix(): path for path in sorted(CLI.glob("vantrel_cli/*.py"))}
FAILURE = "vantrel_failure.py"
FAILURE_STUB = "vantrel_failure-stubs/__init__.pyi"


def version() -> str:
    (found,) = re.findall(r'^version = "([^"]+)"$', (ROOT / "pyproject.toml").read_text(), re.M)
    return found


def one(pattern: str) -> Path:
    (path,) = Path(DIST).glob(pattern)
    return path


def wheel_files(wheel: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(wheel) as zf:
        return {name: zf.read(name) for name in zf.namelist()}


def dist_info(files: dict[str, bytes], name: str) -> str:
    return files[f"vantrel-{version()}.dist-info/{name}"].decode()


def git(*args: str) -> str:
    result = subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True)
    return result.stdout.strip()


@needs_dist
def test_sdist_holds_every_tracked_file_and_nothing_ignored():
    if shutil.which("git") is None or not (ROOT / ".git").exists():
        pytest.skip("not a git checkout")
    with tarfile.open(one("vantrel-*.tar.gz")) as tar:
        top = f"vantrel-{version()}/"
        names = {m.name[len(top) :] for m in tar.getmembers() if m.isfile()}
    tracked = git("ls-files").split("\n")
    assert set(tracked) - names == set()
    assert git("check-ignore", "--no-index", *sorted(names)) == ""
    assert "PKG-INFO" in names
    assert "LICENSE" in names


@needs_dist
@pytest.mark.parametrize(
    "pattern, platform",
    [
        ("vantrel-*-cp39-abi3-linux_*.whl", r"linux_\w+"),
        ("manylinux/vantrel-*-cp39-abi3-manylinux*.whl", r"manylinux_\d+_\d+_\w+"),
    ],
)
def test_wheel_holds_the_module_and_its_stubs(pattern, platform):
    files = {name: data for name, data in wheel_files(one(pattern)).items() if not name.endswith("/")}
    info = f"vantrel-{version()}.dist-info/"
    # Nothing grafted by auditwheel (no vantrel.libs/), no per-version module name.
    assert set(files) == {
        "vantrel.abi3.so",
        "vantrel_c2pa.abi3.so",
        STUB,
        C2PA_STUB,
        *CLI_FILES,
        FAILURE,
        FAILURE_STUB,
        info + "METADATA",
        info + "WHEEL",
        info + "RECORD",
        info + "entry_points.txt",
        info + "licenses/LICENSE",
        info + "licenses/AUTHORS",
    }
    assert files[STUB] == (ROOT / "stubs" / STUB).read_bytes()
    assert files[C2PA_STUB] == (ROOT / "stubs" / C2PA_STUB).read_bytes()
    assert files[FAILURE_STUB] == (ROOT / "stubs" / FAILURE_STUB).read_bytes()
    assert {name: files[name] for name in CLI_FILES} == {name: path.read_bytes() for name, path in CLI_FILES.items()}
    assert files[FAILURE] == (ROOT / "src" / "python" / FAILURE).read_bytes()
    assert files[info + "licenses/LICENSE"] == (ROOT / "LICENSE").read_bytes()
    assert files[info + "licenses/AUTHORS"] == (ROOT / "AUTHORS").read_bytes()
    assert "vantrel = vantrel_cli.program:run_program" in dist_info(files, "entry_points.txt").splitlines()

    wheel = dist_info(files, "WHEEL")
    assert "Root-Is-Purelib: false" in wheel.splitlines()
    tags = [line.split(": ", 1)[1] for line in wheel.splitlines() if line.startswith("Tag: ")]
    assert tags and all(re.fullmatch(r"cp39-abi3-" + platform, tag) for tag in tags), tags

    metadata = dist_info(files, "METADATA").splitlines()
    assert f"Version: {version()}" in metadata
    assert "Requires-Python: >=3.9" in metadata
    assert "Description-Content-Type: text/markdown" in metadata
    # Nothing to install beside it: every requirement belongs to an extra
    # (the tests', the command's progress display).
    requirements = [line for line in metadata if line.startswith("Requires-Dist:")]
    assert all("; extra == " in line for line in requirements), requirements


def metadata_texts() -> dict[str, str]:
    """The core metadata of the sdist (PKG-INFO) and of the wheel (METADATA)."""
    with tarfile.open(one("vantrel-*.tar.gz")) as tar:
        member = tar.extractfile(f"vantrel-{version()}/PKG-INFO")
        assert member is not None
        sdist = member.read().decode()
    wheel = dist_info(wheel_files(one("vantrel-*-cp39-abi3-linux_*.whl")), "METADATA")
    return {"sdist": sdist, "wheel": wheel}


@needs_dist
def test_metadata_names_the_licence_its_holders_and_valid_classifiers():
    for text in metadata_texts().values():
        metadata = text.splitlines()
        assert "License-Expression: Apache-2.0" in metadata
        assert "License-File: LICENSE" in metadata
        assert "License-File: AUTHORS" in metadata
        # LICENSE names its copyright holder by the name the metadata gives.
        assert "Author: The vantrel authors" in metadata
        assert "The vantrel authors" in (ROOT / "LICENSE").read_text().split("Apache License")[0]
        classifiers = {line.split(": ", 1)[1] for line in metadata if line.startswith("Classifier: ")}
        assert "Typing :: Typed" in classifiers
        # A licence classifier beside License-Expression is refused by PyPI.
        assert not {c for c in classifiers if c.startswith("License ::")}
        trove = pytest.importorskip("trove_classifiers")
        assert classifiers - trove.classifiers == set()


@needs_dist
@pytest.mark.parametrize("kind", ["sdist", "wheel"])
def test_the_index_page_is_the_readme_with_absolute_links(kind):
    message = email.parser.Parser().parsestr(metadata_texts()[kind])
    assert message["Description-Content-Type"] == "text/markdown"
    body = message.get_payload()
    assert body.strip() == INDEX_PAGE.read_text().strip()
    markdown = pytest.importorskip("readme_renderer.markdown")
    rendered = markdown.render(body)
    assert rendered is not None
    links = Links()
    links.feed(rendered)
    # The index shows the page away from the repository: a relative link or
    # figure would point nowhere there.
    assert links.hrefs and all(href.startswith(("https://", "#")) for href in links.hrefs), links.hrefs
    assert all(src.startswith("https://") for src in links.srcs), links.srcs


class Links(html.parser.HTMLParser):
    """The targets of every link and the sources of every image in a page."""

    def __init__(self) -> None:
        super().__init__()
        self.hrefs: list[str] = []
        self.srcs: list[str] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        for name, value in attrs:
            if name == "href":
                self.hrefs.append(value or "")
            elif name == "src":
                self.srcs.append(value or "")


# Prints the subcommands, as the command's own parser has them.
SUBCOMMANDS = """
import argparse
from vantrel_cli.command import parser
(choices,) = [a.choices for a in parser()._actions if isinstance(a, argparse._SubParsersAction)]
print(*choices)
"""


@needs_dist
def test_the_changelog_starts_with_this_version_and_names_what_it_has(tmp_path):
    changelog = (ROOT / "CHANGELOG.md").read_text()
    headings = re.findall(r"^## (\S+)", changelog, re.M)
    assert headings[:1] == [version()]
    # Every module and stub package of the wheel, and every subcommand, by name.
    wheel = one("vantrel-*-cp39-abi3-linux_*.whl")
    with zipfile.ZipFile(wheel) as zf:
        zf.extractall(tmp_path)
    packages = {path.name.split(".")[0] for path in tmp_path.iterdir() if not path.name.endswith(".dist-info")}
    listed = subprocess.run([sys.executable, "-c", SUBCOMMANDS], cwd=tmp_path, capture_output=True, text=True)
    assert listed.returncode == 0, listed.stderr
    subcommands = listed.stdout.split()
    assert {"vantrel", "vantrel_c2pa", "vantrel_cli"} <= packages and "verify" in subcommands
    assert [name for name in sorted(packages) + subcommands if f"`{name}`" not in changelog] == []


def installed_vantrel():
    # scripts/check-dist.sh runs this file where the module is not installed;
    # everywhere else it must be.
    if DIST:
        return pytest.importorskip("vantrel")
    import vantrel

    return vantrel


def test_the_module_states_the_distributions_version():
    assert installed_vantrel().__version__ == importlib.metadata.version("vantrel")


def test_the_index_page_usage_runs_and_prints_what_it_says(tmp_path):
    installed_vantrel()
    # The first block is the first example; the signing recipe, on its own page,
    # is run in test_signing_recipes.
    block = re.findall(r"^```python\n(.*?)^```$", INDEX_PAGE.read_text(), re.M | re.S)[0]
    script = tmp_path / "usage.py"
    script.write_text(block)
    # A fresh interpreter in an empty folder, as a reader would run it.
    result = subprocess.run(
        [sys.executable, "-s", str(script)], cwd=tmp_path, capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    # What it prints stands in a comment on the next line.
    (said,) = re.findall(r"^print\(vantrel\.verify\(signed\)\)\n# (.*)$", block, re.M)
    assert result.stdout.splitlines()[0] == said
