"""The command under faults, as SQLite tests its I/O: over a small tree, every
call of each kind that touches the file system fails in turn (faults.py), and
signals and a killed worker land at each point of a run. After each run every
document is byte for byte its old contents or exactly what
vantrel.embed_manifest makes of them, every line of output agrees with the
disk, no temporary file is left, and the exit status is the documented one.

Each run goes over both ways the command starts its workers: forked, and
spawned as on macOS and Windows (VANTREL_TEST_SPAWNED_WORKERS=1). The sweep
here takes every k of a run of four documents; scripts/fault-sweep.py takes
larger trees and more signals."""

from __future__ import annotations

import dis
import json
import os
import signal
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest
import vantrel
from cli_support import DOCX, EPUB, ODT, STORE, posix_only
from vantrel_cli.targets import is_temporary

pytestmark = [posix_only("process groups, signals and folders opened by descriptor"), pytest.mark.sweep]

FAULTS = Path(__file__).with_name("faults.py")
PATHS = {"forked": {}, "spawned": {"VANTREL_TEST_SPAWNED_WORKERS": "1"}}
# Every document mapped, and written as its kept part copied by the kernel
# and its tail, as large documents are.
MAPPED = {
    "mapped": {"VANTREL_TEST_MAP_FROM": "1"},
    "mapped spawned": {"VANTREL_TEST_MAP_FROM": "1", **PATHS["spawned"]},  # the sweep script's
}
MODES = {"in place": ["--in-place"], "output dir": ["--output-dir", "out"]}


def documents() -> dict[str, bytes]:
    return {
        "books/a/one.epub": EPUB,
        "books/a/two.docx": DOCX,
        "books/b/three.epub": vantrel.embed_manifest(EPUB, b"\x00\x00\x00\x10jumbc2pa older"),
        "books/b/four.odt": ODT,  # refused: no write at all
    }


def copied(copies: int):
    """documents() as a larger tree: the same four in `copies` folders."""
    base = documents()
    return lambda: {
        name.replace("books/", f"books/c{copy}/"): data for copy in range(copies) for name, data in base.items()
    }


def make_tree(folder: Path) -> dict[str, bytes]:
    made = documents()
    for name, data in made.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    (folder / "store.c2pa").write_bytes(STORE)
    return made


def run_faulty(folder: Path, fault: str, mode: str, path: str) -> subprocess.CompletedProcess:
    env = {
        **os.environ,
        **{**PATHS, **MAPPED}[path],
        "VANTREL_FAULT": fault,
        "VANTREL_FAULT_LOG": str(folder / "fault.log"),
    }
    return subprocess.run(
        [sys.executable, str(FAULTS), "embed", "--json", "--store", "store.c2pa", "--jobs", "2", "-r", "books"]
        + MODES[mode],
        cwd=folder,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,  # a process group of its own, for the group's signals
        timeout=60,
    )


def leftovers(folder: Path) -> list[str]:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if is_temporary(p.name) or p.suffix == ".tmp")


def parsed(line: str, said: str) -> dict:
    try:
        return json.loads(line)
    except ValueError:
        raise AssertionError(f"a line cut short: {line!r}; {said}") from None


def check(folder: Path, made: dict[str, bytes], result: subprocess.CompletedProcess, mode: str, ending: int = 0):
    """The invariants after a run; `ending` the signal that may end the command."""
    said = f"status {result.returncode}, stderr {result.stderr.decode()!r}"
    assert b"Traceback" not in result.stderr, said
    printed = result.stdout.decode()
    if ending and result.returncode == -ending and printed and not printed.endswith("\n"):
        # A signal that lands while a line is written, after a short write of
        # it, ends the command with that line unfinished, as it would any
        # program; its status says so, and every whole line must hold.
        printed = printed[: printed.rfind("\n") + 1]
    lines = [parsed(line, said) for line in printed.splitlines()]
    by_path = {line["path"]: line for line in lines}
    assert len(by_path) == len(lines), said
    for name, old in made.items():
        new = old if name.endswith(".odt") else vantrel.embed_manifest(old, STORE)
        written_to = folder / (name if mode == "in place" else os.path.join("out", name))
        now = written_to.read_bytes() if written_to.exists() else None
        if mode == "in place":
            assert now in (old, new), f"{name} damaged; {said}"
        else:
            assert (folder / name).read_bytes() == old, said
            assert now in (None, new), f"{name} damaged; {said}"
        line = by_path.get(name)
        if line is None:  # only a run that a signal ended leaves a document unsaid
            assert ending and result.returncode == -ending, f"{name} not reported; {said}"
            continue
        written = line.get("written", False)
        assert line["outcome"] in ("embedded", "replaced", "failed", "refused"), line
        if line["outcome"] in ("embedded", "replaced"):
            assert written, line
        assert now == (new if written else (old if mode == "in place" else None)), f"{line}; {said}"
    warned = result.stderr.decode()
    # multiprocessing's resource tracker, which outlives the command, warns
    # of a semaphore of the spawned path unlinked without its being told.
    assert "resource_tracker" not in warned, said
    assert [t for t in leftovers(folder) if os.path.basename(t) not in warned] == [], said
    failed = any(line["outcome"] in ("failed", "refused") for line in lines)
    if ending and result.returncode == -ending:
        return
    assert result.returncode == (1 if failed else 0), said
    assert warned.splitlines()[-1].startswith(f"vantrel: {len(made)} documents in "), said


def calls_made(folder: Path, mode: str, path: str) -> Counter:
    """How many calls of each kind the busiest process makes in a run without faults."""
    return calls_made_with(folder, mode, "", path)


def calls_made_with(folder: Path, mode: str, plan: str, path: str = "mapped") -> Counter:
    """calls_made, with the faults.py plan given (one that injects no fault)."""
    most: Counter = Counter()
    for (kind, _, _), count in counted_calls(folder, mode, plan, path).items():
        most[kind] = max(most[kind], count)
    return most


def counted_calls(folder: Path, mode: str, plan: str, path: str) -> Counter:
    """The calls of each kind in a run without faults, by (kind, process, side)."""
    made = make_tree(folder)
    result = run_faulty(folder, f"{plan};count" if plan else "count", mode, path)
    check(folder, made, result, mode)
    return Counter(tuple(line.split()) for line in (folder / "fault.log").read_text().splitlines())


def fresh(folder: Path, run: int) -> Path:
    place = folder / f"run{run}"
    place.mkdir()
    return place


def sweep(tmp_path: Path, faults: list[str], mode: str, path: str, ending=lambda fault: 0) -> list[str]:
    """Each fault in a run of its own, two at a time (the machine may have two
    cores and no more); the stderr of each run, in order."""
    from concurrent.futures import ThreadPoolExecutor

    def one(numbered: tuple[int, str]) -> str:
        run, fault = numbered
        folder = fresh(tmp_path, run)
        made = make_tree(folder)
        result = run_faulty(folder, fault, mode, path)
        try:
            check(folder, made, result, mode, ending(fault))
        except AssertionError as failure:
            raise AssertionError(f"with {fault}: {failure}") from None
        return result.stderr.decode()

    with ThreadPoolExecutor(2) as pool:
        return list(pool.map(one, enumerate(faults, 1)))


ERRORS = ["short", "EINTR", "ENOSPC", "EIO"]
# Every k of each kind, with each error where it takes a path of its own:
# a write, a sync and a rename that fail are each their document's failure,
# an open or a close that fails is one failure as any other.
EACH_ERROR = {"write": ERRORS, "fsync": ERRORS[1:], "replace": ERRORS[1:]}


def faults_for(most: Counter) -> list[str]:
    faults = [
        f"{kind}:{k}:{error}"
        for kind in ("open", "write", "fsync", "replace", "close", "sync_folder")
        for k in range(1, most[kind] + 1)
        for error in EACH_ERROR.get(kind, ["EIO"])
    ]
    faults += [f"{kind}:1:EINTR" for kind in ("open", "close", "sync_folder")]
    # A temporary file that cannot be removed either: after a write that failed.
    return faults + [f"fsync:1:EIO;unlink:1:{error}" for error in ERRORS[1:]]


# The spawned path, slower to start, is swept over --in-place; the sweep
# script takes it over --output-dir too.
SWEPT = [(mode, "forked") for mode in MODES] + [("in place", "spawned")]


@pytest.mark.parametrize("mode, path", SWEPT)
def test_each_call_that_fails_in_turn_leaves_every_document_whole(tmp_path, mode, path):
    faults = faults_for(calls_made(fresh(tmp_path, 0), mode, path))
    said = sweep(tmp_path, faults, mode, path)
    # What could not be removed is named for whoever removes it.
    assert "cannot remove the temporary file" in said[faults.index("fsync:1:EIO;unlink:1:EIO")]


# The calls of the path of mapped documents, each with the errors that take a
# way of their own: a clone or a kernel copy that these files cannot have
# (EXDEV) goes on the next way; a short kernel copy carries on where it
# stopped; any other error is the document's failure. Advice to start writing
# the copy out that fails is only advice not taken.
MAPPED_ERRORS = {
    "clone": ["EINTR", "EIO", "EXDEV"],
    "copy_file_range": ["short", "EINTR", "ENOSPC", "EIO", "EXDEV"],
    "seek": ["EIO"],
    "truncate": ["EINTR", "EIO", "ENOSPC"],
    "write": ["short", "EIO"],
    "advise": ["EIO"],
}


@pytest.mark.parametrize("mode", MODES)
def test_each_call_of_the_kernel_copy_that_fails_in_turn_leaves_every_document_whole(tmp_path, mode):
    most = calls_made(fresh(tmp_path, 0), mode, "mapped")
    assert most["copy_file_range"] or not hasattr(os, "copy_file_range"), most
    faults = [
        f"{kind}:{k}:{error}"
        for kind, errors in MAPPED_ERRORS.items()
        for k in range(1, most[kind] + 1)
        for error in errors
    ]
    # Written from the mapping, where the kernel cannot copy: a write of it that is short.
    faults += [f"copy_file_range:1:EXDEV;write:{k}:short" for k in range(1, 3)]
    sweep(tmp_path, faults, mode, "mapped")


# The clone made by name as on macOS (faults.py's stand-in for fclonefileat):
# made at a spare name, opened, given the new file's mode, renamed over the
# new file, put in place of its descriptor. A clone that these files cannot
# have, or whose spare name is taken (EEXIST), is a copy instead; so is one
# that cannot be opened, given its mode or renamed, the spare name removed; a
# clone that fails otherwise, or a descriptor that cannot be replaced after
# the rename, is the document's failure.
BY_NAME_ERRORS = {
    "clone_at": ["EINTR", "EEXIST", "ENOTSUP", "EXDEV", "EIO"],
    "chmod": ["EIO"],
    "dup2": ["EINTR", "EIO"],
}


@pytest.mark.parametrize("mode", MODES)
def test_each_call_of_a_clone_by_name_that_fails_in_turn_leaves_every_document_whole(tmp_path, mode):
    by_name = "clone:by-name"
    most = calls_made_with(fresh(tmp_path, 0), mode, by_name)
    assert most["clone_at"] and most["dup2"] and not most["copy_file_range"], most
    faults = [
        f"{by_name};{kind}:{k}:{error}"
        for kind, errors in BY_NAME_ERRORS.items()
        for k in range(1, most[kind] + 1)
        for error in errors
    ]
    # The open of the clone and its rename, among all the others.
    faults += [f"{by_name};{kind}:{k}:EIO" for kind in ("open", "replace") for k in range(1, most[kind] + 1)]
    faults.append(f"{by_name};open:{most['open']}:EACCES")
    # A clone that can be neither used nor removed: named, and the copy made.
    faults += [f"{by_name};chmod:1:EIO;unlink:1:{error}" for error in ("EIO", "EACCES")]
    said = sweep(tmp_path, faults, mode, "mapped")
    assert "cannot remove the temporary file" in said[faults.index(f"{by_name};chmod:1:EIO;unlink:1:EIO")]


SIGNALS = ["SIGINT", "SIGTERM", "SIGHUP"]


@pytest.mark.parametrize("whom", ["group", "command"])
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("mode", MODES)
def test_a_signal_at_any_point_leaves_no_temporary_file(tmp_path, mode, path, whom):
    """Each point of a run with a temporary file open, with one of the
    signals in turn: the command dies of it, or had finished."""
    most = calls_made(fresh(tmp_path, 0), mode, path)
    points = [f"{kind}:{k}" for kind in ("write", "fsync", "replace") for k in range(1, most[kind] + 1)]
    faults = [f"{point}:{SIGNALS[run % 3]}:{whom}" for run, point in enumerate(points)]
    sweep(tmp_path, faults, mode, path, ending=lambda fault: getattr(signal, fault.split(":")[2]))


@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("mode", MODES)
def test_a_worker_killed_at_any_point_is_reported_from_the_disk(tmp_path, mode, path):
    most = calls_made(fresh(tmp_path, 0), mode, path)
    points = [f"{kind}:{k}" for kind in ("write", "fsync", "replace", "sync_folder") for k in range(1, most[kind] + 1)]
    said = sweep(tmp_path, [f"{point}:SIGKILL:worker" for point in points], mode, path)
    assert any("a worker process ended by SIGKILL (out of memory?)" in each for each in said)


@pytest.mark.parametrize("path", PATHS)
def test_a_signal_just_after_a_worker_was_killed_leaves_its_files_removed(tmp_path, path):
    """The command is told to stop as a worker is killed, before it has read
    that worker's end: what the worker left is removed all the same."""
    most = calls_made(fresh(tmp_path, 0), "in place", path)
    points = [f"{kind}:{k}" for kind in ("write", "fsync") for k in range(1, most[kind] + 1)]
    faults = [f"{point}:SIGTERM:command;{point}:SIGKILL:worker" for point in points]
    sweep(tmp_path, faults, "in place", path, ending=lambda fault: signal.SIGTERM)


# The pool's own pipes, by the way the workers start: the command writes
# chunk numbers and reads replies, a worker reads numbers and writes replies.
# A connection's message cut short is one that fails after a part of it, and
# so takes the path of EIO too.
PIPE_CALLS = {"forked": ("pipe_write", "pipe_read"), "spawned": ("send_bytes", "recv_bytes")}
PIPE_ERRORS = {
    "forked": (["short", "EIO", "EPIPE"], ["short", "EIO"]),
    "spawned": (["short", "EPIPE"], ["short"]),
}
SIDES = ("command", "worker")


def pipe_faults(folder: Path, mode: str, path: str, every: bool = False) -> list[str]:
    """Each k of each pipe call of the command's and of a worker's with each
    of its errors, and EINTR at the first, which the same loop retries at
    every k; with `every`, EINTR and EIO at every k too."""
    most: Counter = Counter()
    for (kind, _, side), count in counted_calls(folder, mode, "", path).items():
        most[kind, side] = max(most[kind, side], count)
    faults = []
    for kind, errors in zip(PIPE_CALLS[path], PIPE_ERRORS[path]):
        if every:
            errors = sorted({*errors, "EINTR", "EIO"})
        for side in SIDES:
            faults += [f"{kind}:{k}:{error}:{side}" for k in range(1, most[kind, side] + 1) for error in errors]
            if not every:
                faults.append(f"{kind}:1:EINTR:{side}")
    return faults


def carried_on(fault: str) -> bool:
    """A fault the pipe's own calls carry on after: EINTR, and a short write
    or read of a pipe (a connection's message cut short cannot be)."""
    kind, _, error, _ = fault.split(":")
    return error == "EINTR" or (error == "short" and kind.startswith("pipe_"))


@pytest.mark.parametrize("mode, path", SWEPT)
def test_each_pipe_call_that_fails_in_turn_loses_at_most_its_worker(tmp_path, mode, path):
    """A failed call on the pool's pipes, the command's or a worker's, is
    that worker lost: its documents reported as the disk shows them, its
    temporary files removed, the summary said; nothing waits on it, and no
    traceback comes from a reply half written. EINTR and a short write or
    read are carried on after, and lose nothing."""
    faults = pipe_faults(fresh(tmp_path, 0), mode, path)
    said = sweep(tmp_path, faults, mode, path)
    for fault, warned in zip(faults, said):
        if carried_on(fault):
            assert "without finishing its documents" not in warned, f"with {fault}: {warned}"
    first_read = "pipe_read:1:EIO:command" if path == "forked" else "recv_bytes:1:short:command"
    assert "a worker process lost its pipe (Input/output error) without finishing" in said[faults.index(first_read)]


@pytest.mark.parametrize("path", PATHS)
def test_a_worker_cut_off_early_leaves_the_chunks_not_handed_out_to_the_others(tmp_path, monkeypatch, path):
    """Twelve chunks for two workers: once the command's call on the pipes
    of one has failed, early in the run, the other takes the chunks not
    handed out, and the command neither waits on the one cut off nor hands
    it more."""
    monkeypatch.setitem(globals(), "documents", copied(3))
    write, read = PIPE_CALLS[path]
    said = sweep(tmp_path, [f"{read}:1:EIO:command", f"{write}:3:EIO:command"], "in place", path)
    for warned in said:
        assert "a worker process lost its pipe (Input/output error) without finishing" in warned, warned
        assert " embedded" in warned.splitlines()[-1], warned


def test_a_signal_leaves_the_resource_tracker_nothing_to_warn_of(tmp_path):
    """The spawned path starts multiprocessing's resource tracker, which warns
    at the end of each semaphore unlinked without its being told: a command
    that dies of a signal leaves it none to warn of, however slowly it is
    told of one."""
    faults = [f"write:1:{name}:{whom}" for name in ("SIGINT", "SIGTERM") for whom in ("group", "command")]
    sweep(
        tmp_path,
        [f"{fault};semaphore:slow" for fault in faults],
        "in place",
        "spawned",
        ending=lambda fault: getattr(signal, fault.split(":")[2]),
    )


# The points of a run that writes mapped documents, each on one of its ways:
# as this file system has it (on one that cannot clone, copied by the
# kernel), written from the mapping where the kernel cannot copy, and with a
# short write of the tail, carried on. A signal at the second write of that
# could land in the command's short write of a line, not in a document's.
MAPPED_WAYS = {
    "as it is": ("", ("clone", "copy_file_range", "seek", "write", "truncate", "fsync", "replace")),
    "written from the mapping": ("copy_file_range:1:EXDEV;", ("write", "truncate", "replace")),
    "a short tail": ("write:1:short;", ("truncate", "fsync", "replace")),
}


def mapped_points(folder: Path, mode: str, kinds: tuple[str, ...]) -> list[str]:
    most = calls_made(folder, mode, "mapped")
    # Written from the mapping, a document takes a write more than the run without faults.
    return [f"{kind}:{k}" for kind in kinds for k in range(1, most[kind] + (kind == "write") + 1)]


@pytest.mark.parametrize("way", MAPPED_WAYS)
@pytest.mark.parametrize("mode", MODES)
def test_a_signal_or_a_killed_worker_while_the_kernel_copies_leaves_every_document_whole(tmp_path, mode, way):
    """Mapped documents, their kept parts copied by the kernel: each of the
    signals in turn, to the group and to the command alone, and SIGKILL to a
    worker, at each point of each way of writing them."""
    before, kinds = MAPPED_WAYS[way]
    points = mapped_points(fresh(tmp_path, 0), mode, kinds)
    signals = [
        f"{before}{point}:{SIGNALS[run % 3]}:{whom}"
        for run, (point, whom) in enumerate((point, whom) for point in points for whom in ("group", "command"))
    ]
    killed = [f"{before}{point}:SIGKILL:worker" for point in points]
    sweep(tmp_path, signals, mode, "mapped", ending=lambda fault: getattr(signal, fault.split(":")[-2]))
    said = sweep(fresh(tmp_path, 10_000), killed, mode, "mapped")
    assert any("a worker process ended by SIGKILL (out of memory?)" in each for each in said)


@pytest.mark.parametrize("path", PATHS)
def test_a_stop_that_python_ignores_still_stops_the_worker(tmp_path, path):
    """A worker's handler raises its stop where Python ignores it (a weakref
    callback, such as an import's module lock has): the worker still stops
    at its next document or rename, says nothing of what it was doing, and
    dies of the signal, which the command reports."""
    most = calls_made(fresh(tmp_path, 0), "in place", path)
    points = [f"{kind}:{k}" for kind in ("write", "fsync", "replace") for k in range(1, most[kind] + 1)]
    said = sweep(tmp_path, [f"{point}:SIGHUP:callback" for point in points], "in place", path)
    assert any("a worker process ended by SIGHUP" in each for each in said)
    assert not any("Stopped" in each for each in said)


def test_a_short_write_carries_on_where_it_stopped(monkeypatch):
    """As coreutils' full_write: each write takes what the one before left,
    through writes of one byte and EINTR."""
    from vantrel_cli import streams, system

    got, calls = bytearray(), []

    def meagre(fd, data):
        calls.append(len(data))
        if len(calls) % 3 == 0:
            raise InterruptedError(4, "Interrupted system call")
        got.extend(bytes(data[:1]))
        return 1

    monkeypatch.setattr(system.calls, "write", meagre)
    streams.write_all(99, b"0123456789", "a file")
    assert bytes(got) == b"0123456789"


# Where a line begins with one of these (a `try:` or a `with`), Python never
# runs a signal's handler: a signal from outside is taken a little later.
NO_HANDLER_AT = {dis.opmap[name] for name in ("NOP", "SETUP_FINALLY", "SETUP_WITH") if name in dis.opmap}


class SignalAt:
    """A tracer that sends SIGTERM to this process at the k-th line of the
    command's code that it runs (k from 1; 0: none, to count them). The
    handler raises as the line begins, or, the signal held back, as it is let
    through again, as for a signal from outside."""

    def __init__(self, k: int) -> None:
        import vantrel_cli

        self.k = k
        self.lines = 0
        self.package = os.path.dirname(vantrel_cli.__file__)

    def __call__(self, frame, event, arg):
        code = frame.f_code
        if not code.co_filename.startswith(self.package):
            return None
        if event == "line" and code.co_code[frame.f_lasti] not in NO_HANDLER_AT:
            self.lines += 1
            if self.lines == self.k:
                os.kill(os.getpid(), signal.SIGTERM)
        return self

    def __enter__(self):
        sys.settrace(self)
        return self

    def __exit__(self, *exc):
        sys.settrace(None)


def in_a_batch(folder: Path) -> None:
    """Two documents written in one batch, the first over an old file, as a worker writes its chunk."""
    from vantrel_cli import targets

    with targets.Batch() as batch:
        targets.write_file(str(folder / "old.epub"), NEW)
        targets.write_file(str(folder / "new.epub"), NEW)
        batch.commit()


def alone(folder: Path) -> None:
    """One document written over an old file, in a batch of its own, as the command writes one."""
    from vantrel_cli import targets

    targets.write_file(str(folder / "old.epub"), NEW)


def written_under(write, folder: Path, signals) -> str:
    """write(folder) with the command's handlers, SignalAt or SignalsAt
    sending the signals: how it ended."""
    from vantrel_cli import status

    handlers = status.unwind_on_ending_signals()
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, ())
    try:
        try:
            with signals:
                write(folder)
                for _ in range(10):  # where a signal delivered late is taken
                    pass
        finally:
            # Held back for good where the hold itself raised: the process
            # would die of it. Here it goes on, the signal taken, and the
            # processes it starts later inherit none held back.
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    except status.Terminated:
        return "terminated"
    except KeyboardInterrupt:
        return "interrupted"
    finally:
        status.restore(handlers)
    return f"finished after {signals.lines} lines"


NEW = vantrel.embed_manifest(EPUB, STORE)


def written_at_each_line(tmp_path: Path, write, signals_at):
    """write() in a fresh folder over an old document, once for each line
    that a run without signals counts, with signals_at(k) sending them:
    (folder, k, lines, how it ended) of each."""
    counting = fresh(tmp_path, 0)
    (counting / "old.epub").write_bytes(EPUB)
    lines = int(written_under(write, counting, signals_at(0)).split()[2])
    for k in range(1, lines + 1):
        folder = fresh(tmp_path, k)
        (folder / "old.epub").write_bytes(EPUB)
        yield folder, k, lines, written_under(write, folder, signals_at(k))


def check_left_whole(folder: Path, where: str) -> None:
    """No temporary file left, and each document old or new."""
    assert leftovers(folder) == [], where
    assert (folder / "old.epub").read_bytes() in (EPUB, NEW), where
    assert not (folder / "new.epub").exists() or (folder / "new.epub").read_bytes() == NEW, where


@pytest.mark.parametrize("write", [in_a_batch, alone])
def test_sigterm_at_any_line_of_a_write_leaves_no_temporary_file(tmp_path, monkeypatch, write):
    """Writes in this process, SIGTERM at each line of the command's code
    that they run in turn: each document is old or new, and no temporary
    file is left, whether the signal lands, waits for a hold's release, or
    lands in the hold itself (Python runs a handler as the mask changes)."""
    from vantrel_cli import system

    # The syncs change nothing that is checked here, and cost the most.
    monkeypatch.setattr(system.calls, "fsync", lambda fd: None)
    monkeypatch.setattr(system.calls, "sync_folder", lambda fd: None)
    for folder, k, lines, ended in written_at_each_line(tmp_path, write, SignalAt):
        where = f"SIGTERM at line {k} of {lines}: {ended}"
        assert ended == "terminated", where
        check_left_whole(folder, where)


class SignalsAt:
    """SIGTERM to this process at the k-th line of the command's code that
    it runs (k from 1; 0: none, to count them), and SIGINT `then` lines
    later, as the first one unwinds it.
    Unlike a trace function, which Python drops once it raises, a
    sys.monitoring callback goes on after the first handler's exception."""

    TOOL = 4  # none of the ids that debuggers, coverage and profilers take

    def __init__(self, k: int, then: int) -> None:
        import vantrel_cli

        self.sends = {k: signal.SIGTERM, k + then: signal.SIGINT} if k else {}
        self.lines = 0
        self.package = os.path.dirname(vantrel_cli.__file__)
        self.takes_handler: dict = {}  # (code, line): whether Python may run a handler as it begins

    def line(self, code, number):
        if not code.co_filename.startswith(self.package):
            return sys.monitoring.DISABLE
        key = (code, number)
        if key not in self.takes_handler:
            first = min(start for start, _, at in code.co_lines() if at == number)
            self.takes_handler[key] = code.co_code[first] not in NO_HANDLER_AT
        if self.takes_handler[key]:
            self.lines += 1
            if self.lines in self.sends:
                os.kill(os.getpid(), self.sends[self.lines])
        return None

    def __enter__(self):
        monitoring = sys.monitoring
        monitoring.use_tool_id(self.TOOL, "two signals")
        monitoring.register_callback(self.TOOL, monitoring.events.LINE, self.line)
        monitoring.set_events(self.TOOL, monitoring.events.LINE)
        return self

    def __exit__(self, *exc):
        monitoring = sys.monitoring
        monitoring.set_events(self.TOOL, 0)
        monitoring.register_callback(self.TOOL, monitoring.events.LINE, None)
        monitoring.free_tool_id(self.TOOL)
        monitoring.restart_events()  # the lines it disabled, for the next run


@pytest.mark.skipif(sys.version_info < (3, 12), reason="sys.monitoring is new in 3.12")
@pytest.mark.parametrize("then", [1, 2, 4, 8])
@pytest.mark.parametrize("write", [in_a_batch, alone])
def test_a_second_signal_while_the_first_unwinds_leaves_no_temporary_file(tmp_path, monkeypatch, write, then):
    """SIGTERM at each line of a write in this process, and SIGINT a few
    lines later, while the first one unwinds it: the second is taken as
    nothing, so it cannot skip the clean-up that the first one runs. (Both
    held back together, they come in the order of their numbers, SIGINT
    first: then SIGINT is the one that ends the write.)"""
    from vantrel_cli import system

    monkeypatch.setattr(system.calls, "fsync", lambda fd: None)
    monkeypatch.setattr(system.calls, "sync_folder", lambda fd: None)
    for folder, k, lines, ended in written_at_each_line(tmp_path, write, lambda k: SignalsAt(k, then)):
        where = f"SIGTERM at line {k} of {lines}, SIGINT {then} later: {ended}"
        assert ended in ("terminated", "interrupted"), where
        check_left_whole(folder, where)
