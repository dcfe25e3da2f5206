"""The command on one large document, against copying or reading the file.

A PPTX-shaped document (one stored media member of SIZE zeros, written out,
not a hole) is made once in --dir, which should be on the file system to
measure (ext4 by default here; an XFS or Btrfs mount for the clone). Each case
runs whole processes in turn, the command and its baseline, and gives the
medians, their ratio and the command's peak RSS (of the child, by
resource.getrusage). Not a test: it fails only when a result is wrong.

    python benchmarks/large_bench.py [--dir DIR] [--size MiB] [--repeat N]

The crossing of the two ways of reading a document (read whole below
sources.MAP_FROM, mapped above it) is measured in process with --crossing.
"""

from __future__ import annotations

import argparse
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib
from pathlib import Path
from typing import List, Tuple

COMMAND = Path(sys.executable).parent / "vantrel"
MEDIA = b"ppt/media/video.bin"
STORE = b"\x00\x00\x20\x00jumbc2pa" + bytes(8180)  # 8 KiB, as a signer's store
PEAK = """
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * (1 if sys.platform == "darwin" else 1024))
"""


def write_document(path: Path, size: int) -> None:
    """One stored member of `size` zeros, every byte written."""
    chunk = bytes(1 << 20)
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(chunk, crc)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0, crc, size, size, len(MEDIA), 0) + MEDIA
    central = (
        struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, crc, size, size, len(MEDIA), 0, 0, 0, 0, 0, 0)
        + MEDIA
    )
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + size, 0)
    with open(path, "wb") as file:
        file.write(local)
        for _ in range(size >> 20):
            file.write(chunk)
        file.write(central + end)
        os.fsync(file.fileno())


def timed(argv: List[str], cwd: Path) -> Tuple[float, int]:
    """Seconds and the peak RSS in bytes of one run of argv."""
    started = time.perf_counter()
    result = subprocess.run([sys.executable, "-c", PEAK, *argv], cwd=cwd, capture_output=True, check=True)
    return time.perf_counter() - started, int(result.stdout)


def median_of(argv: List[str], cwd: Path, repeat: int) -> Tuple[float, int]:
    # {n}: 0 or 1 in turn, so that each embed replaces the store the one before left.
    runs = [timed([each.format(n=run % 2) for each in argv], cwd) for run in range(repeat)]
    return statistics.median(t for t, _ in runs), max(peak for _, peak in runs)


def crossing(folder: Path) -> None:
    """In process: embed -o of documents of each size, read whole and mapped."""
    import io

    from vantrel_cli import documents, sources
    from vantrel_cli.documents import Document, Settings

    settings = Settings(store=STORE)
    print("| document | read whole | mapped | mapped / read whole |")
    print("| --- | --- | --- | --- |")
    for size in (64 << 10, 256 << 10, 512 << 10, 1 << 20, 4 << 20, 16 << 20):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr("[Content_Types].xml", "<Types/>")
            archive.writestr("ppt/media/a.bin", os.urandom(size))
        path = folder / f"doc{size}.pptx"
        path.write_bytes(buffer.getvalue())
        row = []
        for map_from in (1 << 62, 1):
            sources.MAP_FROM = map_from
            count = max(5, int(2e7 / size))
            started = time.perf_counter()
            for _ in range(count):
                documents.embed(Document(str(path), str(folder / "out.pptx")), settings)
            row.append((time.perf_counter() - started) / count)
        print(f"| {size >> 10} KiB | {row[0] * 1e3:.2f} ms | {row[1] * 1e3:.2f} ms | {row[1] / row[0]:.2f} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument(
        "--dir", type=Path, default=None, help="where the document is made (default: a temporary folder)"
    )
    parser.add_argument("--size", type=int, default=1024, help="the member's size in MiB (default 1024)")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--crossing", action="store_true", help="where mapping starts to pay, in process")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir, prefix="large-bench-") as scratch:
        folder = Path(scratch)
        if args.crossing:
            crossing(folder)
            return
        document = folder / "deck.pptx"
        write_document(document, args.size << 20)
        for n in (0, 1):  # two stores of one size: each run writes the document anew
            (folder / f"store{n}.c2pa").write_bytes(STORE[:-1] + bytes([n]))
        vantrel = str(COMMAND)
        cases = [
            (
                "embed --in-place / cp then sync -f",
                [vantrel, "embed", "deck.pptx", "--in-place", "--store", "store{n}.c2pa"],
                ["sh", "-c", "cp deck.pptx copy.pptx && sync -f copy.pptx"],
            ),
            ("verify / reading the file once", [vantrel, "verify", "deck.pptx"], ["cat", "deck.pptx"]),
        ]
        print(f"| case ({args.size} MiB) | vantrel | baseline | ratio | vantrel peak RSS |")
        print("| --- | --- | --- | --- | --- |")
        for name, command, baseline in cases:
            ours, peak = median_of(command, folder, args.repeat)
            theirs, _ = median_of(baseline, folder, args.repeat)
            print(f"| {name} | {ours:.3f} s | {theirs:.3f} s | {ours / theirs:.3f} | {peak >> 20} MiB |")
        with zipfile.ZipFile(document) as archive:  # the result is whole: its store reads back
            assert archive.read("META-INF/content_credential.c2pa")[:-1] == STORE[:-1]


if __name__ == "__main__":
    main()
