"""A stand-in for Windows on Linux: the test collection and the command's main
paths, each in a child interpreter whose standard library looks like Windows'
(sitecustomize.py beside this file says how, and what it cannot catch).

    python scripts/as_windows/check.py

Run by an interpreter with the wheel, pytest and hypothesis installed. The
collection must succeed and find the very tests that it finds without the
stand-in; each command must do what it does on Linux. Exits 1 if any fails.
"""

from __future__ import annotations

import io
import json
import os
import subprocess
import sys
import sysconfig
import tempfile
import zipfile
from pathlib import Path

import vantrel

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent.parent / "tests"
COMMAND = str(Path(sysconfig.get_path("scripts")) / "vantrel")
STORE = b"\x00\x00\x00\x1ejumbc2pa stand-in store"
AS_WINDOWS = {**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, [str(HERE), os.environ.get("PYTHONPATH")]))}


def epub(text: str) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("OEBPS/text.xhtml", text, compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


BOOK = epub("<html/>")
SIGNED = vantrel.embed_manifest(epub("<html>signed</html>"), STORE)


def collected(env: dict) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider"],
        cwd=TESTS,
        env=env,
        capture_output=True,
        text=True,
        timeout=600,
    )


def ids_of(result: subprocess.CompletedProcess) -> list[str]:
    return [line for line in result.stdout.splitlines() if "::" in line]


def check_collection() -> str | None:
    plain, windows = collected(os.environ), collected(AS_WINDOWS)
    if windows.returncode != 0:
        said = windows.stdout.splitlines()
        errors = [line for line in said if line.startswith(("ERROR", "E   ")) and "Error" in line]
        return f"exit {windows.returncode}\n" + "\n".join(errors[:40] or said[-30:])
    lost = sorted(set(ids_of(plain)) - set(ids_of(windows)))
    if lost:
        return f"{len(lost)} tests not collected, among them:\n" + "\n".join(lost[:10])
    return None


def lines(output: bytes) -> list[dict]:
    return [json.loads(line) for line in output.decode().splitlines()]


# name: (arguments, exit status, what else must hold, given the folder and the result)
PATHS = {
    "--help": (["--help"], 0, lambda folder, r: r.stdout.startswith(b"usage: vantrel")),
    "verify, a store": (["verify", "signed.epub"], 0, lambda folder, r: b"manifest store of" in r.stdout),
    "verify, no store": (["verify", "book.epub"], 3, lambda folder, r: b"no manifest store" in r.stdout),
    "embed -o": (
        ["embed", "book.epub", "store.c2pa", "-o", "out.epub"],
        0,
        lambda folder, r: (folder / "out.epub").read_bytes() == vantrel.embed_manifest(BOOK, STORE),
    ),
    "read -o": (
        ["read", "signed.epub", "-o", "copy.c2pa"],
        0,
        lambda folder, r: (folder / "copy.c2pa").read_bytes() == STORE,
    ),
    "ranges --json": (
        ["ranges", "--json", "signed.epub"],
        0,
        lambda folder, r: lines(r.stdout)[0]["outcome"] == "listed",
    ),
    "remove --in-place": (
        ["remove", "in-place.epub", "--in-place"],
        0,
        lambda folder, r: (folder / "in-place.epub").read_bytes() == vantrel.remove_manifest(SIGNED),
    ),
    "verify --json -r": (
        ["verify", "--json", "-r", "books"],
        3,
        lambda folder, r: (
            [(line["path"], line["outcome"]) for line in lines(r.stdout)]
            == [("books/a.epub", "no store"), ("books/deep/b.epub", "store")]
        ),
    ),
    "verify --json -r --jobs 2": (
        ["verify", "--json", "-r", "books", "--jobs", "2"],
        3,
        lambda folder, r: [line["path"] for line in lines(r.stdout)] == ["books/a.epub", "books/deep/b.epub"],
    ),
    "embed --in-place -r --jobs 2": (
        ["embed", "--in-place", "-r", "copies", "--store", "store.c2pa", "--jobs", "2"],
        0,
        lambda folder, r: (
            {p.read_bytes() for p in (folder / "copies").iterdir()} == {vantrel.embed_manifest(BOOK, STORE)}
        ),
    ),
}


def check_path(arguments: list[str], status: int, holds) -> str | None:
    with tempfile.TemporaryDirectory() as name:
        folder = Path(name)
        (folder / "book.epub").write_bytes(BOOK)
        (folder / "signed.epub").write_bytes(SIGNED)
        (folder / "in-place.epub").write_bytes(SIGNED)
        (folder / "store.c2pa").write_bytes(STORE)
        (folder / "books" / "deep").mkdir(parents=True)
        (folder / "books" / "a.epub").write_bytes(BOOK)
        (folder / "books" / "deep" / "b.epub").write_bytes(SIGNED)
        (folder / "copies").mkdir()
        for number in range(6):
            (folder / "copies" / f"{number}.epub").write_bytes(BOOK)
        result = subprocess.run(
            [COMMAND, *arguments],
            cwd=folder,
            env=AS_WINDOWS,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=120,
        )
        if result.returncode != status or not holds(folder, result):
            said = result.stderr.decode(errors="replace").strip().splitlines()[-6:]
            return f"exit {result.returncode} (expected {status})\n" + "\n".join(said)
    return None


def main() -> int:
    failed = 0
    checks = [("test collection", check_collection)]
    checks += [(f"vantrel {name}", lambda case=case: check_path(*case)) for name, case in PATHS.items()]
    for name, check in checks:
        problem = check()
        print(f"{name}: {'ok' if problem is None else 'FAILED'}")
        if problem is not None:
            failed += 1
            print("    " + problem.replace("\n", "\n    "))
    print(f"Windows stand-in: {len(checks) - failed} of {len(checks)} checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
