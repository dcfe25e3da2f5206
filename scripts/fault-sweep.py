"""The longer sweep of the command under faults: the test suite's harness
(tests/test_cli_faults.py, tests/faults.py) over a larger tree, with every
error at every k of every kind, the pool's pipe calls among them (the
command's and a worker's), each signal at every point to the group and to
the command, and SIGKILL to a worker at every point, over both ways the
workers start and both ways of writing; and over mapped documents, written
as a kept part that the kernel copies and a tail, the same signals and
SIGKILL at every point of each way of writing them (tests/test_cli_faults.py,
MAPPED_WAYS), workers forked and spawned. Run it with the interpreter that
has the wheel installed:

    python scripts/fault-sweep.py [--copies N] [--repeat N] [--path forked|spawned|mapped|mapped spawned]

A race between a signal and the clean-up it starts shows in a run in a
thousand or so: --repeat runs each signal and each kill that many times.

It prints a line per sweep and stops at the first run that breaks an
invariant, saying which fault did."""

from __future__ import annotations

import argparse
import signal
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

import test_cli_faults as harness  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--copies", type=int, default=3, help="copies of the four documents (default 3)")
    paths = {**harness.PATHS, **harness.MAPPED}
    parser.add_argument("--path", choices=sorted(paths), action="append", help="default: all")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each signal and each kill (default 1)")
    args = parser.parse_args()
    harness.documents = harness.copied(args.copies)  # the tree, the same four documents in more folders
    for path in args.path or sorted(paths):
        for mode in harness.MODES:
            if path in harness.MAPPED:
                sweep_mapped(path, mode, args.repeat)
                continue
            kinds = ("open", "write", "fsync", "replace", "close", "sync_folder")
            with tempfile.TemporaryDirectory() as folder:
                tmp = Path(folder)
                most = harness.calls_made(harness.fresh(tmp, 0), mode, path)
                errors = [
                    f"{kind}:{k}:{error}"
                    for kind in kinds
                    for k in range(1, most[kind] + 1)
                    for error in (harness.ERRORS if kind == "write" else harness.ERRORS[1:])
                ]
                errors += [
                    f"{kind}:{k}:EIO;unlink:1:{e}"
                    for kind in ("write", "fsync")
                    for k in (1, 2)
                    for e in harness.ERRORS[1:]
                ]
                pipes = harness.pipe_faults(harness.fresh(tmp, 1), mode, path, every=True)
                points = [f"{kind}:{k}" for kind in kinds + harness.PIPE_CALLS[path] for k in range(1, most[kind] + 1)]
                signals = [
                    f"{p}:{name}:{whom}" for p in points for name in harness.SIGNALS for whom in ("group", "command")
                ]
                killed = [f"{p}:SIGKILL:worker" for p in points]
                sweeps = [
                    ("errors", errors, lambda fault: 0),
                    ("the pipes' errors", pipes, lambda fault: 0),
                    ("signals", signals * args.repeat, lambda fault: getattr(signal, fault.split(":")[2])),
                    ("a killed worker", killed * args.repeat, lambda fault: 0),
                ]
                for number, (what, faults, ending) in enumerate(sweeps):
                    started = time.monotonic()
                    place = harness.fresh(tmp, 1000 + number)
                    harness.sweep(place, faults, mode, path, ending)
                    print(
                        f"{path}, {mode}: {what}: {len(faults)} runs in {time.monotonic() - started:.1f} s", flush=True
                    )
    return 0


def sweep_mapped(path: str, mode: str, repeat: int) -> None:
    """Each signal to the group and to the command, and SIGKILL to a worker,
    at every point of each way of writing mapped documents."""
    for way, (before, kinds) in harness.MAPPED_WAYS.items():
        with tempfile.TemporaryDirectory() as folder:
            tmp = Path(folder)
            most = harness.calls_made(harness.fresh(tmp, 0), mode, path)
            points = [f"{kind}:{k}" for kind in kinds for k in range(1, most[kind] + (2 if kind == "write" else 0) + 1)]
            signals = [
                f"{before}{p}:{name}:{whom}"
                for p in points
                for name in harness.SIGNALS
                for whom in ("group", "command")
            ]
            killed = [f"{before}{p}:SIGKILL:worker" for p in points]
            sweeps = [
                ("signals", signals * repeat, lambda fault: getattr(signal, fault.split(":")[-2])),
                ("a killed worker", killed * repeat, lambda fault: 0),
            ]
            for number, (what, faults, ending) in enumerate(sweeps):
                started = time.monotonic()
                harness.sweep(harness.fresh(tmp, 1000 + number), faults, mode, path, ending)
                print(
                    f"{path}, {mode}, {way}: {what}: {len(faults)} runs in {time.monotonic() - started:.1f} s",
                    flush=True,
                )


if __name__ == "__main__":
    sys.exit(main())
