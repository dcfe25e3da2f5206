"""Many threads calling every function on the same bytes objects at once see
exactly what one thread sees; and the module itself starts no thread, neither by
what it imports nor while it builds large results."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap
import threading
from pathlib import Path

import pytest
import vantrel
from outcomes import CALLS, outcome

THREADS = 16
ROUNDS = 20


@pytest.fixture
def frequent_switches():
    # Hand the interpreter lock from thread to thread as often as it allows.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_threads_agree_with_one_thread(frequent_switches):
    calls = list(CALLS.items())
    expected = {key: outcome(*call) for key, call in calls}
    start = threading.Barrier(THREADS)
    mismatches = []

    def work(offset):
        start.wait()
        for round_ in range(ROUNDS):
            # Each thread walks the calls from its own starting point, so that
            # different functions run side by side on the same inputs.
            for i in range(len(calls)):
                key, call = calls[(i + offset + round_) % len(calls)]
                got = outcome(*call)
                if got != expected[key]:
                    mismatches.append((key, got))

    threads = [threading.Thread(target=work, args=(n * 7,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not mismatches[:5]


def undefined_dynamic_symbols(library: str) -> set:
    """The names, without version suffixes, of the symbols that library takes from
    others when it is loaded."""
    with open(library, "rb") as file:
        if file.read(4) != b"\x7fELF":
            pytest.skip("the module is not an ELF shared object: nm -D does not apply")
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm (binutils) is not installed: cannot read the module's dynamic symbols")
    listing = subprocess.run([nm, "-D", "--undefined-only", library], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}


# The C library's and the C++ library's ways to start a thread (std::thread's
# members, mangled, begin with _ZNSt6thread; std::jthread builds on them).
THREAD_STARTERS = ("pthread_create", "thrd_create", "clone", "clone3", "__clone", "_ZNSt6thread")


def test_module_imports_nothing_that_starts_a_thread():
    symbols = undefined_dynamic_symbols(vantrel.__file__)
    # The listing is read right: the module does take the interpreter's functions.
    assert "PyBytes_FromStringAndSize" in symbols
    assert sorted(name for name in symbols if name.startswith(THREAD_STARTERS)) == []


# Runs in a child process: builds documents of some tens of MiB, says so, waits
# for a line on standard input, then rebuilds and reads them, and waits for the
# end of its input.
LARGE_CALLS_CHILD = textwrap.dedent("""
    import sys
    import vantrel
    from zipbuild import Member, build

    MiB = 1 << 20
    plain = build([Member(b"part/%d.bin" % i, bytes([i]) * (16 * MiB)) for i in range(4)]).data
    store = b"s" * (64 * MiB)
    print("ready", flush=True)
    sys.stdin.readline()
    for _ in range(2):
        carrying = vantrel.embed_manifest(plain, store)
        assert vantrel.embed_manifest(carrying, b"small") != carrying
        assert vantrel.read_manifest(carrying) == store
        assert vantrel.remove_manifest(carrying) == plain
        del carrying
    print("done", flush=True)
    sys.stdin.read()  # lives on until the watcher has stopped
""")


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="needs Linux's /proc")
def test_large_calls_run_on_the_calling_thread_alone():
    # Every thread of the child has an entry in /proc/PID/task under its own id;
    # this process gathers the ids for as long as the child's calls run, a
    # listing every few microseconds. A thread that lived for more than a moment
    # of a call of tens of MiB would be among them.
    child = subprocess.Popen(
        [sys.executable, "-c", LARGE_CALLS_CHILD],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
        cwd=Path(__file__).resolve().parent,
    )
    try:
        assert child.stdout.readline() == "ready\n"
        tasks = f"/proc/{child.pid}/task"
        before = set(os.listdir(tasks))
        seen = set(before)
        stop = threading.Event()

        def watch():
            while not stop.is_set():
                seen.update(os.listdir(tasks))

        watcher = threading.Thread(target=watch)
        watcher.start()
        try:
            child.stdin.write("go\n")
            child.stdin.flush()
            finished = child.stdout.readline()
        finally:
            stop.set()
            watcher.join()
        assert finished == "done\n"
        assert seen - before == set()
    finally:
        child.stdin.close()
        assert child.wait(timeout=120) == 0
