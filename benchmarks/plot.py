"""A picture of the cost: time per call against document size, 4 KiB to 1 GiB,
for embedding, replacing, removing and reading a manifest store with vantrel,
beside `bytearray(doc)` (one copy of the document) and beside Python's zipfile
doing the same job. Warm loops: each point is the median of several samples,
the three sides taking turns.

    python benchmarks/plot.py --out docs/performance.svg [--largest MiB] [--json PATH]

It needs matplotlib (scripts/bench-plot.sh installs it into the benchmark's own
environment); the module does not.
"""

from __future__ import annotations

import argparse
import io
import json
import os
import platform
import statistics
import time
import zipfile
from typing import Callable, Dict, List

import vantrel
from run import MANIFEST, check, machine, stored_document, with_manifest, zipfile_rewrite

KiB, MiB = 1 << 10, 1 << 20
STORE = os.urandom(4 * KiB)
SIDES = ("vantrel", "bytearray(doc)", "zipfile")


def document(size: int) -> bytes:
    """A stored document of about size bytes: members of 64 KiB, at most 1,000."""
    members = max(1, min(1000, size // (64 * KiB)))
    return stored_document(members, max(1, size // members - 60))


# zipfile's way of embedding: append the member to a copy of the document.
zipfile_append = with_manifest


def zipfile_without(doc: bytes) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(doc)) as source, zipfile.ZipFile(out, "w") as target:
        for info in source.infolist():
            if info.filename != MANIFEST:
                target.writestr(info, source.read(info))
    return out.getvalue()


def per_call(calls: Dict[str, Callable[[], object]], samples: int) -> Dict[str, float]:
    """Median seconds per call of each side. A sample repeats its call until it
    has run for 20 ms, so that microsecond calls are timed too."""
    loops = {}
    for side, call in calls.items():
        n, began = 0, time.perf_counter()
        while time.perf_counter() - began < 0.02:
            result = call()
            del result
            n += 1
        loops[side] = n
    spent: Dict[str, List[float]] = {side: [] for side in calls}
    for _ in range(samples):
        for side, call in calls.items():
            began = time.perf_counter()
            for _ in range(loops[side]):
                result = call()
                del result
            spent[side].append((time.perf_counter() - began) / loops[side])
    return {side: statistics.median(times) for side, times in spent.items()}


def rebuild_times(size: int, samples: int) -> Dict[str, Dict[str, float]]:
    """Embedding, replacing and removing on a document of size bytes; its two
    documents are freed on return, before the reading case makes its own."""
    plain = document(size)
    carrying = vantrel.embed_manifest(plain, os.urandom(len(STORE)))
    check(vantrel.read_manifest(zipfile_append(plain, STORE)) == STORE, "zipfile append")
    check(vantrel.read_manifest(zipfile_rewrite(carrying, STORE)) == STORE, "zipfile rewrite")
    check(vantrel.read_manifest(zipfile_without(carrying)) is None, "zipfile removal")
    rebuilds = {
        "embed": {
            "vantrel": lambda: vantrel.embed_manifest(plain, STORE),
            "bytearray(doc)": lambda: bytearray(plain),
            "zipfile": lambda: zipfile_append(plain, STORE),
        },
        "replace": {
            "vantrel": lambda: vantrel.embed_manifest(carrying, STORE),
            "bytearray(doc)": lambda: bytearray(carrying),
            "zipfile": lambda: zipfile_rewrite(carrying, STORE),
        },
        "remove": {
            "vantrel": lambda: vantrel.remove_manifest(carrying),
            "bytearray(doc)": lambda: bytearray(carrying),
            "zipfile": lambda: zipfile_without(carrying),
        },
    }
    return {name: per_call(calls, samples) for name, calls in rebuilds.items()}


def measure(size: int, samples: int) -> Dict[str, Dict[str, float]]:
    results = rebuild_times(size, samples)
    # For reading, the store is the document's bulk: one small member beside it.
    store = os.urandom(size)
    holding = vantrel.embed_manifest(document(4 * KiB), store)
    check(vantrel.read_manifest(holding) == store, "read")
    del store
    results["read"] = per_call(
        {
            "vantrel": lambda: vantrel.read_manifest(holding),
            "bytearray(doc)": lambda: bytearray(holding),
            "zipfile": lambda: zipfile.ZipFile(io.BytesIO(holding)).read(MANIFEST),
        },
        samples,
    )
    return results


def thp_settings() -> str:
    settings = []
    for name in ("enabled", "defrag"):
        try:
            with open(f"/sys/kernel/mm/transparent_hugepage/{name}") as file:
                settings.append(f"{name} {file.read().strip()}")
        except OSError:
            settings.append(f"{name} unknown")
    return "THP " + ", ".join(settings)


def load() -> str:
    try:
        return "load average before " + " ".join(f"{x:.1f}" for x in os.getloadavg())
    except OSError:
        return ""


def plot(results: Dict[int, Dict[str, Dict[str, float]]], out: str, caption: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted(results)
    figure, axes = plt.subplots(2, 2, figsize=(10, 8), sharex=True)
    styles = {
        "vantrel": dict(color="tab:blue", marker="o", linewidth=2),
        "bytearray(doc)": dict(color="tab:gray", marker="s", linestyle="--"),
        "zipfile": dict(color="tab:orange", marker="^", linestyle=":"),
    }
    for axis, operation in zip(axes.flat, ("embed", "replace", "remove", "read")):
        for side in SIDES:
            axis.plot(sizes, [results[size][operation][side] * 1e3 for size in sizes], label=side, **styles[side])
        axis.set_xscale("log", base=2)
        axis.set_yscale("log")
        axis.set_title(operation if operation != "read" else "read (store is the document's bulk)")
        axis.grid(True, which="both", alpha=0.3)
        axis.set_xticks(sizes)
        axis.set_xticklabels(
            [
                f"{s // KiB} KiB" if s < MiB else f"{s // MiB} MiB" if s < 1024 * MiB else f"{s // (1024 * MiB)} GiB"
                for s in sizes
            ],
            rotation=45,
        )
    for axis in axes[:, 0]:
        axis.set_ylabel("ms per call (median, warm loop)")
    for axis in axes[1]:
        axis.set_xlabel("document size")
    axes[0, 0].legend()
    figure.suptitle("vantrel against one copy of the document and against zipfile", fontsize=13)
    figure.text(0.5, 0.005, caption, ha="center", fontsize=7, wrap=True)
    figure.tight_layout(rect=(0, 0.04, 1, 0.97))
    figure.savefig(out, metadata={"Date": None} if out.endswith(".svg") else None)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="the picture to write (.svg or .png)")
    parser.add_argument("--largest", type=int, default=1024, help="largest size in MiB")
    parser.add_argument("--samples", type=int, default=5, help="samples per point")
    parser.add_argument("--json", help="also write the measurements here")
    options = parser.parse_args()
    sizes = [4 * KiB << (2 * i) for i in range(20) if (4 * KiB << (2 * i)) <= options.largest * MiB]
    kernel = platform.release()
    caption = f"{machine()}; Linux {kernel}, {os.cpu_count()} CPUs; {thp_settings()}; {load()}"
    results = {}
    for size in sizes:
        results[size] = measure(size, options.samples)
        print(
            f"{size / MiB:10.3f} MiB  "
            + "  ".join(
                f"{op} " + "/".join(f"{results[size][op][side] * 1e3:.3g}" for side in SIDES) for op in results[size]
            )
            + "  (ms: vantrel/bytearray/zipfile)",
            flush=True,
        )
    if options.json:
        with open(options.json, "w") as file:
            json.dump({"caption": caption, "results": results}, file, indent=1)
    plot(results, options.out, caption)
    print(f"wrote {options.out}\n{caption}")


if __name__ == "__main__":
    main()
