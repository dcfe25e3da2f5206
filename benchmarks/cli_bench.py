"""The command over a collection, against a Python loop over the module.

Each case times whole processes: the installed `vantrel` command, and a fresh
interpreter running the loop that a user would write instead. They run in
turn, one of each, on copies of the same tree made before each run; the table
gives the medians and their ratio against the target. The start-up case times
`vantrel verify` of one document against an interpreter that only imports
vantrel, and its target is the difference, in milliseconds. Not a test: it
fails only when a result is wrong, never because of a ratio.

    python benchmarks/cli_bench.py [--smoke] [--documents N] [--repeat N]
        [--command PATH] [--beside PATH]

Run it pinned (`taskset -c 0-11 ...`): the command's default --jobs is the
CPUs this process may use, and the cases name their --jobs anyway.

--beside times a second `vantrel` (another build's, say an older commit's,
installed in a virtual environment of its own) in the same rounds, on the
same fresh copies: the table then gives its medians too, its ratio against
the baseline, and the first command's time against it.
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from dataclasses import dataclass
from pathlib import Path
from typing import List

import vantrel

COMMAND = Path(sys.executable).parent / "vantrel"
PLACEHOLDER = 1024

VERIFY_LOOP = """
import os, sys, vantrel
for folder, folders, names in os.walk(sys.argv[1]):
    folders.sort()
    for name in sorted(names):
        with open(os.path.join(folder, name), "rb") as f:
            vantrel.verify(f.read())
"""

EMBED_LOOP = """
import os, sys, tempfile, vantrel
store = bytes(int(sys.argv[2]))
for folder, folders, names in os.walk(sys.argv[1]):
    folders.sort()
    for name in sorted(names):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            document = f.read()
        if vantrel.verify(document)["has_manifest"]:
            continue
        signed = vantrel.embed_manifest(document, store)
        fd, temporary = tempfile.mkstemp(dir=folder, prefix="." + name + ".", suffix=".tmp")
        with os.fdopen(fd, "wb") as out:
            out.write(signed)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(temporary, os.stat(path).st_mode & 0o7777)
        os.replace(temporary, path)
        folder_fd = os.open(folder, os.O_RDONLY)
        os.fsync(folder_fd)
        os.close(folder_fd)
"""

# What an operator would write to stamp a tree in parallel: read, embed, write
# a temporary file, fsync it, rename it; no owner or mode kept, no folder synced.
STAMPER = """
import concurrent.futures, os, sys, vantrel
store = bytes(int(sys.argv[2]))
def stamp(path):
    with open(path, "rb") as f:
        document = f.read()
    try:
        if vantrel.verify(document)["has_manifest"]:
            return
        signed = vantrel.embed_manifest(document, store)
    except ValueError:
        return
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(signed)
        out.flush()
        os.fsync(out.fileno())
    os.replace(temporary, path)
if __name__ == "__main__":
    paths = [os.path.join(d, n) for d, _, names in os.walk(sys.argv[1]) for n in names]
    with concurrent.futures.ProcessPoolExecutor() as pool:
        list(pool.map(stamp, paths, chunksize=64))
"""


def small_document(number: int, image_kib: int) -> bytes:
    """An EPUB-like document: text, and a stored image of image_kib KiB; every
    other one carries a store."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        zf.writestr("mimetype", "application/epub+zip")
        zf.writestr("META-INF/container.xml", "<container/>" * 8, zipfile.ZIP_DEFLATED)
        zf.writestr("OEBPS/text.xhtml", f"<p>document {number}</p>" * 40, zipfile.ZIP_DEFLATED)
        if image_kib:
            zf.writestr("OEBPS/cover.jpg", os.urandom(image_kib << 10))
    document = out.getvalue()
    return vantrel.embed_manifest(document, os.urandom(512)) if number % 2 else document


def make_tree(root: Path, documents: int, image_kib: int) -> None:
    for number in range(documents):
        folder = root / f"shelf{number // 100:03}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"book{number:05}.epub").write_bytes(small_document(number, image_kib))


def make_mixed_tree(root: Path, documents: int) -> None:
    """Documents of 1 KiB to 256 KiB (as many of each power of two), in
    folders three deep; a quarter carry a store, one in fifty is no archive."""
    for number in range(documents):
        folder = root / f"a{number % 7}" / f"b{number % 11}" / f"c{number % 3}"
        folder.mkdir(parents=True, exist_ok=True)
        if number % 50 == 49:
            data = b"not a ZIP archive" * (number % 64)
        else:
            data = small_document(0, 1 << (number % 9))
            if number % 4 == 1:
                data = vantrel.embed_manifest(data, os.urandom(512))
        (folder / f"doc{number:05}.epub").write_bytes(data)


@dataclass
class Case:
    name: str
    command: List[str]  # COMMAND stands for the vantrel command, TREE for the copy of the tree
    baseline: List[str]
    target: float
    writes: bool = False
    above_ms: bool = False  # the target is the difference in milliseconds, not the ratio
    runs: int = 0  # alternating runs, when not the --repeat of the others
    mixed: bool = False  # on the tree of mixed sizes, folders and broken documents


def timed(argv: List[str], tree: Path, statuses: tuple = (0, 3)) -> float:
    argv = [arg.replace("TREE", str(tree)) if arg.startswith("TREE") else arg for arg in argv]
    began = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    taken = time.perf_counter() - began
    if result.returncode not in statuses:
        raise SystemExit(f"{argv[0]} failed ({result.returncode}): {result.stderr.decode()}")
    return taken


def fresh_copy(template: Path, scratch: Path) -> Path:
    tree = scratch / "tree"
    if tree.exists():
        shutil.rmtree(tree)
    shutil.copytree(template, tree)
    os.sync()  # the copy written out before the run, not while it is timed
    return tree


def check_embedded(tree: Path) -> None:
    """Every document carries a store afterwards, and those without one had the placeholder put in."""
    for path in tree.rglob("*.epub"):
        report = vantrel.verify(path.read_bytes())
        if not report["is_valid_zip"]:
            continue
        if not report["has_manifest"] or report["manifest_len"] not in (512, PLACEHOLDER):
            raise SystemExit(f"{path}: {report}")


def with_command(argv: List[str], command: str) -> List[str]:
    return [command if arg == "COMMAND" else arg for arg in argv]


def run_case(case: Case, template: Path, scratch: Path, repeat: int, commands: List[str]) -> List[float]:
    """The medians of each command's runs, then the baseline's."""
    argvs = [with_command(case.command, command) for command in commands] + [case.baseline]
    times: List[List[float]] = [[] for _ in argvs]
    for _ in range(repeat if repeat == 1 else case.runs or repeat):  # one run in a smoke run
        for argv, taken in zip(argvs, times):
            # The start-up case reads one document, and needs no fresh tree.
            tree = scratch / "tree" if case.above_ms and (scratch / "tree").exists() else fresh_copy(template, scratch)
            # On the mixed tree the command reports the broken documents (1).
            taken.append(timed(argv, tree, (0, 1) if case.mixed else (0, 3)))
            if case.writes:
                check_embedded(tree)
    return [statistics.median(each) for each in times]


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--smoke", action="store_true", help="a tiny tree, one run: only to see that it runs")
    options.add_argument("--documents", type=int, default=5000)
    options.add_argument("--repeat", type=int, default=5)
    options.add_argument("--image-kib", type=int, default=32, help="the stored image in each document (0: none)")
    options.add_argument("--only", help="run only the cases whose name holds this text")
    options.add_argument("--command", default=str(COMMAND), help="the vantrel command to time (default: %(default)s)")
    options.add_argument("--beside", metavar="PATH", help="another vantrel command, timed in the same rounds")
    args = options.parse_args()
    documents, repeat = (60, 1) if args.smoke else (args.documents, args.repeat)
    commands = [args.command] + ([args.beside] if args.beside else [])

    vantrel_cmd = ["COMMAND"]
    python = [sys.executable]
    cases = [
        Case(
            "start-up: `verify DOCUMENT` - `python -c 'import vantrel'`",
            [*vantrel_cmd, "verify", "TREE/shelf000/book00000.epub"],
            [*python, "-c", "import vantrel"],
            40,
            above_ms=True,
            runs=21,
        ),
        Case(
            "`verify --json -r TREE --jobs 1` / a loop calling `vantrel.verify`",
            [*vantrel_cmd, "verify", "--json", "-r", "TREE", "--jobs", "1"],
            [*python, "-c", VERIFY_LOOP, "TREE"],
            1.5,
        ),
        Case(
            "`verify --json -r TREE --jobs 4` / the same loop",
            [*vantrel_cmd, "verify", "--json", "-r", "TREE", "--jobs", "4"],
            [*python, "-c", VERIFY_LOOP, "TREE"],
            0.5,
        ),
        Case(
            "`verify --json -r TREE` (default --jobs) / the same loop",
            [*vantrel_cmd, "verify", "--json", "-r", "TREE"],
            [*python, "-c", VERIFY_LOOP, "TREE"],
            0.5,
        ),
        Case(
            "`verify --json -r TREE` (default --jobs) / the same loop, on the stamper's tree",
            [*vantrel_cmd, "verify", "--json", "-r", "TREE"],
            [*python, "-c", VERIFY_LOOP, "TREE"],
            0.5,
            mixed=True,
        ),
        Case(
            f"`embed --if-absent --placeholder {PLACEHOLDER} --in-place -r TREE --jobs 4` / a loop that "
            "reads, embeds and writes each file atomically",
            [
                *vantrel_cmd,
                "embed",
                "--if-absent",
                "--placeholder",
                str(PLACEHOLDER),
                "--in-place",
                "-r",
                "TREE",
                "--jobs",
                "4",
            ],
            [*python, "-c", EMBED_LOOP, "TREE", str(PLACEHOLDER)],
            0.7,
            writes=True,
        ),
    ]
    cpus = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    with tempfile.TemporaryDirectory(prefix="vantrel-cli-bench-") as scratch_name:
        scratch = Path(scratch_name)
        stamper = scratch / "stamper.py"  # a file: the workers import it, whatever the start method
        stamper.write_text(STAMPER)
        cases.append(
            Case(
                f"`embed --if-absent --placeholder {PLACEHOLDER} --in-place -r TREE` (default jobs) / a "
                "concurrent.futures stamper (read, embed, write, fsync, rename)",
                [*vantrel_cmd, "embed", "--if-absent", "--placeholder", str(PLACEHOLDER), "--in-place", "-r", "TREE"],
                [*python, str(stamper), "TREE", str(PLACEHOLDER)],
                0.8,
                writes=True,
                mixed=True,
            )
        )
        mixed = scratch / "mixed"
        make_mixed_tree(mixed, documents)
        template = scratch / "template"
        make_tree(template, documents, args.image_kib)
        size = sum(p.stat().st_size for p in template.rglob("*.epub")) / documents / 1024
        mixed_size = sum(p.stat().st_size for p in mixed.rglob("*.epub")) / documents / 1024
        folders = len({p.parent for p in mixed.rglob("*.epub")})
        print(
            f"{documents} documents of {size:.1f} KiB on average, half with a 512-byte store; "
            f"medians of {repeat} alternating runs, whole processes; {cpus} CPUs usable"
            + (" (smoke run)" if args.smoke else "")
        )
        print(
            f"The stamper's tree: {documents} documents of 1 to 256 KiB ({mixed_size:.1f} KiB on average) "
            f"in {folders} folders three deep, a quarter with a store, one in fifty no archive"
        )
        print()
        if args.beside:
            print(f"beside: {args.beside}")
            print()
            print(
                "| case | vantrel | beside | baseline | ratio or difference | beside's | vantrel / beside | target | met |"
            )
            print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
        else:
            print("| case | vantrel | baseline | ratio or difference | target | met |")
            print("| --- | --- | --- | --- | --- | --- |")
        for case in cases:
            if args.only and args.only not in case.name:
                continue
            *mine, theirs = run_case(case, mixed if case.mixed else template, scratch, repeat, commands)
            results = [against(case, each, theirs) for each in mine]
            target = f"<= +{case.target:.0f} ms" if case.above_ms else f"<= {case.target}"
            good = measure(case, mine[0], theirs) <= case.target
            met = "" if args.smoke else "yes" if good else "no"  # tiny trees say nothing
            cells = [case.name, *(f"{each * 1000:.0f} ms" for each in mine), f"{theirs * 1000:.0f} ms", *results]
            if args.beside:
                cells.append(f"{mine[0] / mine[1]:.2f}")
            print("| " + " | ".join([*cells, target, met]) + " |", flush=True)


def measure(case: Case, mine: float, theirs: float) -> float:
    """What the target bounds: the ratio, or the difference in milliseconds."""
    return (mine - theirs) * 1000 if case.above_ms else mine / theirs


def against(case: Case, mine: float, theirs: float) -> str:
    return f"+{measure(case, mine, theirs):.0f} ms" if case.above_ms else f"{measure(case, mine, theirs):.2f}"


if __name__ == "__main__":
    main()
