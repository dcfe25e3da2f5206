"""The Dask example against the command, stamping the same tree side by side.

`vantrel embed --if-absent --placeholder 1024 --in-place -r` with --jobs N,
against examples/dask_collection.py's check_and_stamp on a LocalCluster of N
worker processes of one thread each, started before the runs (its start-up is
printed apart), and, for comparison, the example's earlier form: one task for
each document. Each run gets a fresh copy of one tree (half its documents
carry a store already), synced before it is timed; they take turns, one of
each, and the table gives the medians and their ratio against the command's.
The target is the example's batches within 1.5 times the command's time. Not
a test: it fails only when a result is wrong, never because of a ratio.

    taskset -c 2-14 python benchmarks/dask_bench.py [--documents N] [--jobs N] [--repeat N]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import vantrel
from cli_bench import COMMAND, make_tree
from distributed import Client, LocalCluster

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
sys.path.insert(0, str(EXAMPLES))
import dask_collection as example  # noqa: E402

TARGET = 1.5


def fresh_copy(template: Path, scratch: Path) -> Path:
    tree = scratch / "tree"
    if tree.exists():
        shutil.rmtree(tree)
    shutil.copytree(template, tree)
    os.sync()
    return tree


def check_stamped(tree: Path) -> None:
    for path in tree.rglob("*.epub"):
        if vantrel.verify(path.read_bytes())["manifest_len"] is None:
            raise SystemExit(f"not stamped: {path}")


def by_command(tree: Path, jobs: int) -> float:
    argv = [str(COMMAND), "embed", "--if-absent", "--placeholder", str(example.STORE_SIZE), "--in-place"]
    started = time.perf_counter()
    subprocess.run([*argv, "--quiet", "-r", str(tree), "--jobs", str(jobs)], check=True, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


def by_batches(client: Client, tree: Path) -> float:
    started = time.perf_counter()
    rows = example.check_and_stamp(client, tree.as_uri())
    taken = time.perf_counter() - started
    if {row.outcome for row in rows} != {"stamped", "present"}:
        raise SystemExit(f"unexpected outcomes: {sorted({row.outcome for row in rows})}")
    return taken


def by_documents(client: Client, tree: Path) -> float:
    """The example as it was: a task, and a folder sync, for each document."""
    started = time.perf_counter()
    urls = example.document_urls(tree.as_uri())
    futures = client.map(example.check_and_stamp_one, urls, store=example.PLACEHOLDER, pure=False)
    client.gather(futures)
    return time.perf_counter() - started


def main() -> None:
    options = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options.add_argument("--documents", type=int, default=5000)
    options.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    options.add_argument("--repeat", type=int, default=3)
    args = options.parse_args()
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as folder:
        scratch = Path(folder)
        template = scratch / "template"
        make_tree(template, args.documents, image_kib=16)
        started = time.perf_counter()
        with (
            LocalCluster(n_workers=args.jobs, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster,
            Client(cluster) as client,
        ):
            client.upload_file(example.__file__)
            client.wait_for_workers(args.jobs)
            print(f"LocalCluster of {args.jobs} workers up in {time.perf_counter() - started:.2f} s")
            times: dict[str, list[float]] = {"command": [], "Dask, batches": [], "Dask, a task each": []}
            for _ in range(args.repeat):
                for name in times:
                    tree = fresh_copy(template, scratch)
                    if name == "command":
                        times[name].append(by_command(tree, args.jobs))
                    elif name == "Dask, batches":
                        times[name].append(by_batches(client, tree))
                    else:
                        times[name].append(by_documents(client, tree))
                    check_stamped(tree)
    base = statistics.median(times["command"])
    print(f"{args.documents:,} documents, --jobs {args.jobs}, median of {args.repeat}:")
    for name, taken in times.items():
        median = statistics.median(taken)
        target = f"  (target <= {TARGET})" if name == "Dask, batches" else ""
        print(f"  {name:<20} {median:7.2f} s  {median / base:5.2f}x the command{target}")


if __name__ == "__main__":
    main()
