"""The benchmark behind the table of the Performance page (docs/performance.md).

Each case runs side by side with its baseline, alternating one run of each, so
that both see the same load on a shared machine; the table gives the medians and
their ratio against the target, and for a first call in a fresh process also the
pair with the highest ratio. It is not a test: it fails when a result is wrong,
never because of a ratio.

    python benchmarks/run.py [--smoke] [--repeat N] [--crc32-bench PATH]

--smoke runs every case on tiny documents, to check that the benchmark works.
--crc32-bench names the C++ benchmark binary (benchmarks/crc32_bench.cpp); without
it, the CRC-32 row is left out.
"""

from __future__ import annotations

import argparse
import io
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib
from dataclasses import dataclass
from typing import Callable, Optional

import vantrel

MANIFEST = vantrel.manifest_path()
MiB = 1 << 20


@dataclass
class Sizes:
    """The sizes of the documents, full or for a smoke run."""

    document: int = 256 * MiB  # the large document, in stored data
    document_members: int = 1000
    store: int = 4096
    large_store: int = 64 * MiB
    many_entries: int = 65534  # entries of the archive for the read side
    rewrite_members: int = 10000
    crc: int = 64 * MiB

    @classmethod
    def smoke(cls) -> "Sizes":
        return cls(
            document=MiB, document_members=50, large_store=256 << 10, many_entries=300, rewrite_members=100, crc=MiB
        )


@dataclass
class Row:
    case: str
    measured: str  # what the subject took
    baseline: str  # what the baseline took
    ratio: Optional[float]
    target: str  # "<= 1.3", ">= 4", or "" for the record
    met: Optional[bool]


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.1f} ms"


def side_by_side(subject: Callable[[], object], baseline: Callable[[], object], repeat: int) -> tuple[float, float]:
    """Median seconds of subject and of baseline, run alternately; each result is
    dropped before the next run so that memory stays level."""
    times: tuple[list[float], list[float]] = ([], [])
    for _ in range(repeat):
        for run, spent in ((subject, times[0]), (baseline, times[1])):
            start = time.perf_counter()
            result = run()
            spent.append(time.perf_counter() - start)
            del result
    return statistics.median(times[0]), statistics.median(times[1])


def ratio_row(case: str, subject, baseline, repeat: int, at_most: float) -> Row:
    took, base = side_by_side(subject, baseline, repeat)
    ratio = took / base
    return Row(case, ms(took), ms(base), ratio, f"<= {at_most:g}", ratio <= at_most)


# Documents, written with zipfile so that they look like what tools write.


def stored_document(members: int, data_size: int, prefix: str = "member") -> bytes:
    block = os.urandom(data_size)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for i in range(members):
            archive.writestr(f"{prefix}/{i:05d}.bin", block)
    return out.getvalue()


def with_manifest(document: bytes, store: bytes) -> bytes:
    out = io.BytesIO(document)
    with zipfile.ZipFile(out, "a", zipfile.ZIP_STORED) as archive:
        archive.writestr(MANIFEST, store)
    return out.getvalue()


LONE_END_RECORD = b"PK\x05\x06" + bytes(18)


def check(condition: bool, what: str) -> None:
    if not condition:
        raise SystemExit(f"wrong result: {what}")


# The cases.


def rebuild_rows(sizes: Sizes, repeat: int) -> list[Row]:
    store = os.urandom(sizes.store)
    plain = stored_document(sizes.document_members, sizes.document // sizes.document_members)
    carrying = vantrel.embed_manifest(plain, os.urandom(sizes.store))
    check(vantrel.read_manifest(vantrel.embed_manifest(plain, store)) == store, "embed")
    check(vantrel.read_manifest(vantrel.embed_manifest(carrying, store)) == store, "replace")
    check(vantrel.read_manifest(vantrel.remove_manifest(carrying)) is None, "remove")
    label = f"{len(plain) / MiB:.0f} MiB, {sizes.document_members:,} stored members"
    return [
        ratio_row(
            f"`embed_manifest`, {sizes.store // 1024} KiB store, {label}, warm loop / `bytearray(doc)`",
            lambda: vantrel.embed_manifest(plain, store),
            lambda: bytearray(plain),
            repeat,
            1.0,
        ),
        ratio_row(
            "the same, replacing a manifest member / `bytearray(doc)`",
            lambda: vantrel.embed_manifest(carrying, store),
            lambda: bytearray(carrying),
            repeat,
            1.0,
        ),
        ratio_row(
            "`remove_manifest` of that document / `bytearray(doc)`",
            lambda: vantrel.remove_manifest(carrying),
            lambda: bytearray(carrying),
            repeat,
            1.0,
        ),
    ]


# Runs in a fresh interpreter: reads the document, then times the first call of
# one case in this process, so that its result lands on fresh pages.
FRESH_CHILD = """
import sys, time
import vantrel
path, case, start, end = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(path, "rb") as file:
    doc = file.read()
store = bytes(int(sys.argv[5]))
call = {
    "embed": lambda: vantrel.embed_manifest(doc, store),
    "remove": lambda: vantrel.remove_manifest(doc),
    "read": lambda: vantrel.read_manifest(doc),
    "copy": lambda: bytearray(doc),
    "slice": lambda: doc[start:end],
}[case]
began = time.perf_counter()
result = call()
print(time.perf_counter() - began)
"""


def fresh_pairs(
    document: bytes, subject: str, baseline: str, repeat: int, store: int = 0, data: tuple[int, int] = (0, 0)
) -> tuple[list[float], list[float]]:
    """Seconds of the first call of subject and of baseline, each in a fresh
    process, run alternately."""
    times: tuple[list[float], list[float]] = ([], [])
    with tempfile.NamedTemporaryFile(suffix=".zip") as file:
        file.write(document)
        file.flush()
        for _ in range(repeat):
            for case, spent in ((subject, times[0]), (baseline, times[1])):
                run = subprocess.run(
                    [sys.executable, "-c", FRESH_CHILD, file.name, case, str(data[0]), str(data[1]), str(store)],
                    check=True,
                    capture_output=True,
                    text=True,
                )
                spent.append(float(run.stdout))
    return times


def fresh_rows(
    case: str, times: tuple[list[float], list[float]], median_at_most: float, worst_at_most: Optional[float]
) -> list[Row]:
    """The median of each side and their ratio, then the worst ratio of one pair,
    judged when worst_at_most is given and for the record otherwise."""
    took, base = statistics.median(times[0]), statistics.median(times[1])
    pairs = [subject / baseline for subject, baseline in zip(*times)]
    worst = max(range(len(pairs)), key=pairs.__getitem__)
    return [
        Row(case, ms(took), ms(base), took / base, f"<= {median_at_most:g}", took / base <= median_at_most),
        Row(
            f"the same, worst of the {len(pairs)} pairs",
            ms(times[0][worst]),
            ms(times[1][worst]),
            pairs[worst],
            "" if worst_at_most is None else f"<= {worst_at_most:g}",
            None if worst_at_most is None else pairs[worst] <= worst_at_most,
        ),
    ]


def fresh_process_rows(sizes: Sizes, repeat: int) -> list[Row]:
    plain = stored_document(sizes.document_members, sizes.document // sizes.document_members)
    carrying = vantrel.embed_manifest(plain, os.urandom(sizes.store))
    label = f"{len(plain) / MiB:.0f} MiB"
    rows = fresh_rows(
        f"`embed_manifest`, {sizes.store // 1024} KiB store into {label}, first call "
        "in a fresh process / `bytearray(doc)` likewise",
        fresh_pairs(plain, "embed", "copy", repeat, store=sizes.store),
        0.85,
        1.1,
    )
    rows += fresh_rows(
        f"`remove_manifest` from {label}, fresh process / `bytearray(doc)` likewise",
        fresh_pairs(carrying, "remove", "copy", repeat),
        0.85,
        1.1,
    )
    del plain, carrying

    store = os.urandom(sizes.large_store)
    holding = with_manifest(stored_document(10, 4096), store)
    start = holding.index(store)
    check(vantrel.read_manifest(holding) == holding[start : start + len(store)], "read large store")
    rows += fresh_rows(
        f"`read_manifest` of a {len(store) / MiB:g} MiB store, fresh process / "
        "slicing the same bytes out of the document likewise",
        fresh_pairs(holding, "read", "slice", repeat, data=(start, start + len(store))),
        0.9,
        None,
    )
    return rows


# embed_manifest into a 3 KiB document over bytes concatenation, as this row
# measured it (median of three runs) on the machine of the Performance page's table. The
# small path must keep that cost, give or take the 10% by which runs differ.
SMALL_RATIO_REFERENCE = 5.7
SMALL_RATIO_LIMIT = 1.1 * SMALL_RATIO_REFERENCE


def small_document_row(repeat: int) -> Row:
    small = stored_document(3, 900)
    store = os.urandom(4096)
    check(vantrel.read_manifest(vantrel.embed_manifest(small, store)) == store, "small embed")
    calls = 2000  # per timed run: one call takes microseconds

    def many(call):
        def run():
            for _ in range(calls):
                call()

        return run

    took, base = side_by_side(many(lambda: vantrel.embed_manifest(small, store)), many(lambda: small + store), repeat)
    ratio = took / base
    return Row(
        f"`embed_manifest` into a {len(small) / 1024:.1f} KiB document, warm loop / `small + store`",
        f"{took / calls * 1e6:.2f} µs",
        f"{base / calls * 1e6:.2f} µs",
        ratio,
        f"<= {SMALL_RATIO_LIMIT:.3g} (reference {SMALL_RATIO_REFERENCE:g})",
        ratio <= SMALL_RATIO_LIMIT,
    )


def large_store_row(sizes: Sizes, repeat: int) -> Row:
    store = os.urandom(sizes.large_store)
    check(vantrel.read_manifest(vantrel.embed_manifest(LONE_END_RECORD, store)) == store, "large store")

    def crc_and_copy():
        return zlib.crc32(store), bytearray(store)

    return ratio_row(
        f"`embed_manifest`, {sizes.large_store / MiB:g} MiB store into a lone end "
        "record / (`zlib.crc32(store)` + `bytearray(store)`)",
        lambda: vantrel.embed_manifest(LONE_END_RECORD, store),
        crc_and_copy,
        repeat,
        0.8,
    )


def crc_row(sizes: Sizes, repeat: int, bench: Optional[str]) -> Optional[Row]:
    if bench is None:
        return None
    run = subprocess.run(
        [bench, "--size", str(sizes.crc), "--repeat", str(max(repeat, 15))], check=True, capture_output=True, text=True
    )
    result = json.loads(run.stdout)
    ratio = result["engine_gbps"] / result["zlib_gbps"]
    return Row(
        f"engine CRC-32 ({result['variant']}) on {sizes.crc / MiB:g} MiB / zlib `crc32`",
        f"{result['engine_gbps']:.1f} GB/s",
        f"{result['zlib_gbps']:.1f} GB/s",
        ratio,
        ">= 4",
        ratio >= 4,
    )


def read_side_rows(sizes: Sizes, repeat: int) -> list[Row]:
    store = os.urandom(sizes.store)
    document = with_manifest(stored_document(sizes.many_entries - 1, 4), store)
    # Nothing from the checks may stay alive: a heap full of objects makes every
    # run of the cycle collector, and so both sides, slower.
    listed = len(zipfile.ZipFile(io.BytesIO(document)).infolist())
    check(len(vantrel.collection_members(document)) == listed - 1, "collection_members")
    check(vantrel.read_manifest(document) == store, "read_manifest")
    label = f"{sizes.many_entries:,}-entry archive"
    zip_repeat = max(3, repeat // 2)  # zipfile takes ~30 times as long
    return [
        ratio_row(
            f"`collection_members`, {label} / `ZipFile(BytesIO(doc)).infolist()`",
            lambda: vantrel.collection_members(document),
            lambda: zipfile.ZipFile(io.BytesIO(document)).infolist(),
            zip_repeat,
            0.03,
        ),
        ratio_row(
            f"`read_manifest`, {label} / `ZipFile(BytesIO(doc)).read(name)`",
            lambda: vantrel.read_manifest(document),
            lambda: zipfile.ZipFile(io.BytesIO(document)).read(MANIFEST),
            zip_repeat,
            0.02,
        ),
    ]


# Runs in a fresh interpreter: reads the document, then embeds a store into it,
# and reports its resident set before reading and at its peak.
PEAK_CHILD = """
import json, sys
import vantrel

def status(field):
    with open("/proc/self/status") as lines:
        for line in lines:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

before = status("VmRSS")
with open(sys.argv[1], "rb") as file:
    document = file.read()
result = vantrel.embed_manifest(document, bytes(int(sys.argv[2])))
print(json.dumps({"before": before, "peak": status("VmHWM"), "input": len(document),
                  "output": len(result)}))
"""


def peak_memory_row(sizes: Sizes) -> Row:
    document = stored_document(sizes.document_members, sizes.document // sizes.document_members)
    with tempfile.NamedTemporaryFile(suffix=".zip") as file:
        file.write(document)
        file.flush()
        del document
        run = subprocess.run(
            [sys.executable, "-c", PEAK_CHILD, file.name, str(sizes.store)], check=True, capture_output=True, text=True
        )
    result = json.loads(run.stdout)
    grown = result["peak"] - result["before"]
    limit = result["input"] + result["output"] + 16 * MiB
    return Row(
        f"peak memory of `embed_manifest` on the {result['input'] / MiB:.0f} MiB document, "
        "fresh process (growth of VmHWM over VmRSS before reading it)",
        f"{grown / MiB:.1f} MiB",
        f"limit {limit / MiB:.1f} MiB",
        grown / limit,
        "<= input + output + 16 MiB",
        grown <= limit,
    )


def zipfile_rewrite(document: bytes, store: bytes) -> bytes:
    """Replacing a member the standard library's way: copy every other member
    into a new archive, then add the new one."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(document)) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            if info.filename != MANIFEST:
                target.writestr(info, source.read(info))
        target.writestr(MANIFEST, store)
    return out.getvalue()


def rewrite_row(sizes: Sizes, repeat: int) -> Row:
    store = os.urandom(sizes.store)
    document = with_manifest(stored_document(sizes.rewrite_members, 16), os.urandom(sizes.store))
    check(vantrel.read_manifest(zipfile_rewrite(document, store)) == store, "zipfile rewrite")
    took, base = side_by_side(
        lambda: vantrel.embed_manifest(document, store), lambda: zipfile_rewrite(document, store), max(3, repeat // 2)
    )
    return Row(
        f"for the record: `embed_manifest` / rewriting with zipfile to replace the "
        f"manifest, {sizes.rewrite_members:,} members",
        ms(took),
        ms(base),
        took / base,
        "",
        None,
    )


def machine() -> str:
    model = platform.processor() or platform.machine()
    try:
        lscpu = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        fields = dict(line.split(":", 1) for line in lscpu.splitlines() if ":" in line)
        model = fields.get("Model name", model).strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return (
        f"{model}, {os.cpu_count()} cores; Python {platform.python_version()}, "
        f"zlib {zlib.ZLIB_RUNTIME_VERSION}, vantrel {vantrel.__version__}"
    )


def print_table(rows: list[Row], judged: bool) -> None:
    """The rows as a Markdown table; the targets hold for the full sizes only."""
    print("| case | vantrel | baseline | ratio | target | met |")
    print("| --- | --- | --- | --- | --- | --- |")
    for row in rows:
        ratio = "" if row.ratio is None else f"{row.ratio:.3g}"
        met = "" if row.met is None or not judged else ("yes" if row.met else "**no**")
        print(f"| {row.case} | {row.measured} | {row.baseline} | {ratio} | {row.target} | {met} |")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--smoke", action="store_true", help="tiny documents, a quick check")
    parser.add_argument("--repeat", type=int, default=None, help="runs of each side (default 9)")
    parser.add_argument("--crc32-bench", help="path of the crc32_bench binary")
    options = parser.parse_args()
    sizes = Sizes.smoke() if options.smoke else Sizes()
    repeat = options.repeat or (2 if options.smoke else 9)

    print(f"Machine: {machine()}")
    print(f"Medians of {repeat} alternating runs{' (smoke run, tiny sizes)' if options.smoke else ''}.")
    print()
    rows = fresh_process_rows(sizes, repeat)
    rows += rebuild_rows(sizes, repeat)
    rows.append(small_document_row(repeat))
    rows.append(large_store_row(sizes, repeat))
    rows.append(crc_row(sizes, repeat, options.crc32_bench))
    rows += read_side_rows(sizes, repeat)
    rows.append(peak_memory_row(sizes))
    rows.append(rewrite_row(sizes, repeat))
    print_table([row for row in rows if row is not None], judged=not options.smoke)


if __name__ == "__main__":
    main()
