"""The command on one large document, against copying or reading the file.

A PPTX-shaped document (one stored media member of SIZE zeros, written out,
not a hole) is made once in --dir, which should be on the file system to
measure (ext4 by default here; an XFS or Btrfs mount for the clone). Each case
runs whole processes in turn, the command and its baseline, and gives the
medians, their ratio and the command's peak RSS (of the child, by
resource.getrusage). The command and its baseline run alternately, so that
what the disk does meanwhile falls on both. Not a test: it fails only when a
result is wrong.

verify is timed twice: with the document in the page cache (where `cat`
costs a copy of memory and the command its start-up alone) and read from the
disk, each run's document put out of the cache first (POSIX_FADV_DONTNEED on
that file alone); the second says how much of the document the command read
("read"), as the pages of it then cached. Two rows more separate the
start-up from the document: the command on a 1 MiB document beside the
large one, and vantrel_c2pa.verify in process beside reading the file.

    python benchmarks/large_bench.py [--dir DIR] [--size MiB] [--repeat N]

The crossing of the two ways of reading a document (read whole below
sources.MAP_FROM, mapped above it) is measured in process with --crossing.
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import mmap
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
from typing import Callable, List, Optional, Tuple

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


def side_by_side(
    ours: List[str], theirs: List[str], cwd: Path, repeat: int, before: Callable[[], None] = lambda: None
) -> Tuple[float, float, int]:
    """The medians of each, run alternately, and the peak RSS of ours."""
    times: Tuple[List[float], List[float]] = ([], [])
    peak = 0
    for run in range(repeat):
        # {n}: 0 or 1 in turn, so that each embed replaces the store the one before left.
        for side, argv in enumerate((ours, theirs)):
            before()
            seconds, rss = timed([each.format(n=run % 2) for each in argv], cwd)
            times[side].append(seconds)
            peak = max(peak, rss) if side == 0 else peak
    return statistics.median(times[0]), statistics.median(times[1]), peak


def uncache(path: Path) -> None:
    """The file's pages out of the page cache, no other file's."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fdatasync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def cached_bytes(path: Path) -> Optional[int]:
    """How much of the file the page cache holds (mincore), where it says. A
    private mapping, which is writable and copies nothing unless written, so
    that ctypes takes its address."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_COPY) as mapped:
        pages = (len(mapped) + mmap.PAGESIZE - 1) // mmap.PAGESIZE
        vector = (ctypes.c_ubyte * pages)()
        first = ctypes.c_char.from_buffer(mapped)
        said = libc.mincore(ctypes.c_void_p(ctypes.addressof(first)), ctypes.c_size_t(len(mapped)), vector)
        del first  # the mapping closes only once nothing holds it
    return None if said != 0 else sum(each & 1 for each in vector) * mmap.PAGESIZE


def in_process(document: Path, repeat: int) -> Tuple[float, float]:
    """vantrel_c2pa.verify of the mapped document (the map made and undone
    each time), and reading the file once into a buffer of a mebibyte, both
    cached: the medians."""
    import vantrel_c2pa

    def verify() -> None:
        with open(document, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            assert vantrel_c2pa.verify(mapped)["is_valid_zip"]

    def read_once() -> None:
        buffer = bytearray(1 << 20)
        with open(document, "rb", buffering=0) as file:
            while file.readinto(buffer):
                pass

    medians = []
    for call in (verify, read_once):
        times = []
        for _ in range(repeat):
            started = time.perf_counter()
            call()
            times.append(time.perf_counter() - started)
        medians.append(statistics.median(times))
    return medians[0], medians[1]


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
    parser.add_argument("--repeat", type=int, default=5)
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
        small = folder / "small.pptx"
        write_document(small, 1 << 20)
        vantrel = str(COMMAND)
        subprocess.run([vantrel, "embed", "small.pptx", "--in-place", "--store", "store0.c2pa"], cwd=folder, check=True)
        print(f"| case ({args.size} MiB) | vantrel | baseline | ratio | vantrel peak RSS |")
        print("| --- | --- | --- | --- | --- |")

        def row(name: str, ours: float, theirs: float, peak: str) -> None:
            print(f"| {name} | {ours * 1e3:.2f} ms | {theirs * 1e3:.1f} ms | {ours / theirs:.4f} | {peak} |")

        embed = [vantrel, "embed", "deck.pptx", "--in-place", "--store", "store{n}.c2pa"]
        copy = ["sh", "-c", "cp deck.pptx copy.pptx && sync -f copy.pptx"]
        ours, theirs, peak = side_by_side(embed, copy, folder, args.repeat)
        row("embed --in-place / cp then sync -f", ours, theirs, f"{peak >> 20} MiB")
        verify, cat = [vantrel, "verify", "deck.pptx"], ["cat", "deck.pptx"]
        ours, theirs, peak = side_by_side(verify, cat, folder, args.repeat)
        row("verify / reading the file once, cached", ours, theirs, f"{peak >> 20} MiB")
        ours, theirs, peak = side_by_side(verify, cat, folder, args.repeat, lambda: uncache(document))
        uncache(document)
        timed(verify, folder)
        read = cached_bytes(document)
        said = "?" if read is None else f"{read >> 10} KiB"
        row("verify / reading the file once, from the disk", ours, theirs, f"{peak >> 20} MiB, read {said}")
        ours, theirs, peak = side_by_side(verify, [vantrel, "verify", "small.pptx"], folder, args.repeat)
        row(f"verify: {args.size} MiB / 1 MiB document", ours, theirs, f"{peak >> 20} MiB")
        ours, theirs = in_process(document, args.repeat)
        row("in process: vantrel_c2pa.verify, mapped / reading the file once", ours, theirs, "")
        with zipfile.ZipFile(document) as archive:  # the result is whole: its store reads back
            assert archive.read("META-INF/content_credential.c2pa")[:-1] == STORE[:-1]


if __name__ == "__main__":
    main()
