"""What the sdist, the abi3 wheel and the repaired manylinux wheel hold.

Runs when VANTREL_DIST names the folder that scripts/check-dist.sh fills; the
tool checks (abi3audit, auditwheel, stubtest, mypy) are steps of that script.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tarfile
import zipfile
from pathlib import Path

import pytest

DIST = os.environ.get("VANTREL_DIST")
pytestmark = pytest.mark.skipif(not DIST, reason="scripts/check-dist.sh sets VANTREL_DIST")

ROOT = Path(__file__).resolve().parent.parent
STUB = "vantrel-stubs/__init__.pyi"
CLI = ROOT / "src" / "cli"
CLI_FILES = {path.relative_to(CLI).as_posix(): path for path in sorted(CLI.glob("vantrel_cli/*.py"))}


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


@pytest.mark.parametrize("pattern, platform", [
    ("vantrel-*-cp39-abi3-linux_*.whl", r"linux_\w+"),
    ("manylinux/vantrel-*-cp39-abi3-manylinux*.whl", r"manylinux_\d+_\d+_\w+"),
])
def test_wheel_holds_the_module_and_its_stubs(pattern, platform):
    files = {name: data for name, data in wheel_files(one(pattern)).items() if not name.endswith("/")}
    info = f"vantrel-{version()}.dist-info/"
    # Nothing grafted by auditwheel (no vantrel.libs/), no per-version module name.
    assert set(files) == {
        "vantrel.abi3.so",
        STUB,
        *CLI_FILES,
        info + "METADATA",
        info + "WHEEL",
        info + "RECORD",
        info + "entry_points.txt",
        info + "licenses/LICENSE",
    }
    assert files[STUB] == (ROOT / "stubs" / STUB).read_bytes()
    assert {name: files[name] for name in CLI_FILES} == {name: path.read_bytes() for name, path in CLI_FILES.items()}
    assert files[info + "licenses/LICENSE"] == (ROOT / "LICENSE").read_bytes()
    assert "vantrel = vantrel_cli:main" in dist_info(files, "entry_points.txt").splitlines()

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


def test_metadata_names_the_licence_and_valid_classifiers():
    with tarfile.open(one("vantrel-*.tar.gz")) as tar:
        member = tar.extractfile(f"vantrel-{version()}/PKG-INFO")
        assert member is not None
        sdist = member.read().decode().splitlines()
    wheel = dist_info(wheel_files(one("vantrel-*-cp39-abi3-linux_*.whl")), "METADATA").splitlines()
    for metadata in sdist, wheel:
        assert "License-Expression: Apache-2.0" in metadata
        assert "License-File: LICENSE" in metadata
        classifiers = {line.split(": ", 1)[1] for line in metadata if line.startswith("Classifier: ")}
        assert "Typing :: Typed" in classifiers
        # A licence classifier beside License-Expression is refused by PyPI.
        assert not {c for c in classifiers if c.startswith("License ::")}
        trove = pytest.importorskip("trove_classifiers")
        assert classifiers - trove.classifiers == set()
