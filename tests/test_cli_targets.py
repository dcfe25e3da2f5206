"""How the command treats the files it writes and the streams it is given:
special files, owners, read-only targets, signals, pipes that close, standard
output by any name. Each case runs the installed command in a subprocess."""

from __future__ import annotations

import io
import json
import os
import signal
import stat
import subprocess
import sys
import threading
import zipfile
from pathlib import Path

import pytest
import vantrel
from cli_support import COMMAND, STORE, peak_memory, posix_only, run, snapshot
from outcomes import sanitized


def is_root() -> bool:
    return hasattr(os, "geteuid") and os.geteuid() == 0  # Windows has no such id


ROOT_ONLY = pytest.mark.skipif(not is_root(), reason="needs root on POSIX: device nodes and other owners")


def temporaries(folder: Path) -> list[str]:
    return sorted(p.name for p in folder.iterdir() if p.name.endswith(".tmp"))


def document(members: dict[str, bytes]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for name, data in members.items():
            zf.writestr(name, data)
    return out.getvalue()


# A special file as the target is written into, never replaced.
def make_fifo(path: Path) -> None:
    os.mkfifo(path)


def make_null_device(path: Path) -> None:
    os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))  # what /dev/null is


@pytest.mark.parametrize(
    "make, is_kind",
    [
        pytest.param(make_fifo, stat.S_ISFIFO, marks=posix_only("FIFOs")),
        pytest.param(make_null_device, stat.S_ISCHR, marks=ROOT_ONLY),
    ],
    ids=["fifo", "character device"],
)
def test_a_special_target_is_written_into(files, make, is_kind):
    target = files / "special"
    make(target)
    received = []
    if is_kind is stat.S_ISFIFO:
        reader = threading.Thread(target=lambda: received.append(target.read_bytes()), daemon=True)
        reader.start()
    result = run("remove", "signed.epub", "-o", "special", cwd=files)
    if is_kind is stat.S_ISFIFO:
        reader.join(timeout=30)
        assert received == [vantrel.remove_manifest((files / "signed.epub").read_bytes())]
    assert (result.returncode, result.stderr) == (0, b"")
    assert is_kind(target.lstat().st_mode)
    assert temporaries(files) == []


# Signals: a real signal to the real command, at the moment named. The hook
# only picks the moment; what happens then is the command's own handling.
AT_THE_MOMENT = """
import os, signal, sys
import vantrel_cli
signum, moment = int(sys.argv[1]), sys.argv[2]
# Started as from a terminal, whatever the test run ignores: a run in a shell's
# background job starts every child with SIGINT ignored, one under nohup with
# SIGHUP ignored, and the command keeps what it was started with.
signal.signal(signal.SIGINT, signal.default_int_handler)
signal.signal(signal.SIGHUP, signal.SIG_DFL)
calls = vantrel_cli.system.calls  # what the command calls the system through
real = getattr(calls, moment)
def hooked(*args, **kwargs):
    setattr(calls, moment, real)
    if moment == "replace":
        real(*args, **kwargs)
        os.kill(os.getpid(), signum)  # just after the rename
    else:
        os.kill(os.getpid(), signum)  # while the temporary file is being written
        real(*args, **kwargs)
setattr(calls, moment, hooked)
sys.exit(vantrel_cli.main(sys.argv[3:]))
"""

# signal, where it lands, whether the new document took the name.
SIGNALS = {
    "SIGINT after the rename": ("SIGINT", "replace", True),
    "SIGTERM after the rename": ("SIGTERM", "replace", True),
    "SIGINT while writing": ("SIGINT", "fsync", False),
    "SIGTERM while writing": ("SIGTERM", "fsync", False),
    "SIGHUP while writing": ("SIGHUP", "fsync", False),
}


@posix_only("a signal sent by os.kill, and a death by it")
@pytest.mark.parametrize("name, moment, renamed", SIGNALS.values(), ids=SIGNALS)
def test_a_signal_ends_the_write_cleanly(files, name, moment, renamed):
    signum = getattr(signal, name)
    before = (files / "signed.epub").read_bytes()
    result = run(
        str(int(signum)),
        moment,
        "remove",
        "signed.epub",
        "--in-place",
        command=(sys.executable, "-c", AT_THE_MOMENT),
        cwd=files,
    )
    # It dies of the signal, as the shell expects (128 + its number), with no traceback.
    assert (result.returncode, result.stderr) == (-signum, b"")
    assert (files / "signed.epub").read_bytes() == (vantrel.remove_manifest(before) if renamed else before)
    assert temporaries(files) == []


# Owner and group stay, as sed -i keeps them.
def plain_folder(folder: Path) -> None:
    pass


def setgid_folder(folder: Path) -> None:
    os.chown(folder, 0, 5678)
    folder.chmod(0o2775)


@ROOT_ONLY
@pytest.mark.parametrize("command", ["remove signed.epub --in-place", "embed book.epub store.c2pa --in-place"])
@pytest.mark.parametrize("prepare", [plain_folder, setgid_folder], ids=["folder", "setgid folder"])
def test_in_place_keeps_owner_group_and_mode(files, command, prepare):
    name = command.split()[1]
    prepare(files)
    os.chown(files / name, 1234, 4321)
    (files / name).chmod(0o640)
    result = run(*command.split(), cwd=files)
    assert result.returncode == 0, result.stderr
    info = (files / name).stat()
    assert (info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode)) == (1234, 4321, 0o640)


# A read-only target is refused, as zip, cp and the shell's > refuse it. Root
# may write any file, so as root the command runs without that capability.
def without_override() -> tuple:
    if not is_root():
        return (str(COMMAND),)
    return ("setpriv", "--inh-caps=-dac_override", "--bounding-set=-dac_override", "--", str(COMMAND))


@pytest.mark.parametrize(
    "command, target",
    [
        ("remove signed.epub -o book.epub", "book.epub"),
        ("remove signed.epub --in-place", "signed.epub"),
        ("embed book.epub store.c2pa --in-place", "book.epub"),
    ],
)
def test_a_read_only_target_is_refused(files, command, target):
    (files / target).chmod(0o444)
    before = snapshot(files)
    result = run(*command.split(), cwd=files, command=without_override())
    assert result.returncode == 1
    assert result.stderr == f"vantrel: cannot write {target}: Permission denied\n".encode()
    assert snapshot(files) == before
    assert stat.S_IMODE((files / target).stat().st_mode) == 0o444


# Names in the members table.
NAMES = ["plain.txt", "two\nlines.txt", "\x1b]0;new title\x07.txt", "shown\rhidden.txt", "bell\x7f\x9b.txt"]


def test_members_escapes_control_characters(files):
    (files / "odd.zip").write_bytes(document({name: b"x" for name in NAMES}))
    table = run("members", "odd.zip", cwd=files).stdout.decode()
    rows = table.splitlines()
    assert len(rows) == 1 + len(NAMES) + 1  # heading, members, central directory
    assert [row.split(maxsplit=2)[2] for row in rows[1:-1]] == [
        "plain.txt",
        "two^Jlines.txt",
        "^[]0;new title^G.txt",
        "shown^Mhidden.txt",
        "bell^?\\x9b.txt",
    ]
    assert not any(ch in table for ch in "\x1b\r\x07\x7f\x9b")
    listed = json.loads(run("members", "--json", "odd.zip", cwd=files).stdout)
    assert [member["name"] for member in listed["members"]] == NAMES


# Standard output that goes away: the command ends quietly, as cat does.
@pytest.fixture
def big(files):
    store = os.urandom(8 << 20)
    (files / "big.epub").write_bytes(vantrel.embed_manifest((files / "book.epub").read_bytes(), store))
    (files / "many.zip").write_bytes(document({f"part/{n:05}.xhtml": b"" for n in range(3000)}))
    return files


@posix_only("SIGPIPE")
@pytest.mark.parametrize("command", ["read big.epub", "members many.zip"])
def test_a_pipe_that_closes_early_ends_the_command_quietly(big, command):
    # Unbuffered, so that reading 5 bytes takes 5 bytes from the pipe and no more.
    process = subprocess.Popen(
        [str(COMMAND), *command.split()], cwd=big, stdout=subprocess.PIPE, stderr=subprocess.PIPE, bufsize=0
    )
    assert len(process.stdout.read(5)) == 5  # head -c 5
    process.stdout.close()
    stderr = process.stderr.read()
    assert (process.wait(timeout=60), stderr) == (-signal.SIGPIPE, b"")


def close_stdout() -> None:
    os.close(1)


# Standard output that fails: a message and exit 1, never a traceback, never
# a short write taken for success.
FULL = pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full (Linux; macOS has none)")
CLOSED = posix_only("a child started by fork, its stdout closed first")
FAILING_OUTPUTS = {
    "read to a full disk": pytest.param(
        "read signed.epub", {"stdout": "/dev/full"}, "No space left on device", marks=FULL
    ),
    "remove, then report to a full disk": pytest.param(
        "remove signed.epub -o out.epub", {"stdout": "/dev/full"}, "No space left on device", marks=FULL
    ),
    "read with standard output closed": pytest.param(
        "read signed.epub", {"preexec_fn": close_stdout}, "Bad file descriptor", marks=CLOSED
    ),
    "verify with standard output closed": pytest.param(
        "verify signed.epub", {"preexec_fn": close_stdout}, "Bad file descriptor", marks=CLOSED
    ),
}


@pytest.mark.parametrize("command, stdout, reason", FAILING_OUTPUTS.values(), ids=FAILING_OUTPUTS)
def test_standard_output_that_fails(files, command, stdout, reason):
    options = dict(stdout)
    if "stdout" in options:
        options["stdout"] = open(options["stdout"], "wb")
    try:
        result = run(*command.split(), cwd=files, **options)
    finally:
        if "stdout" in options:
            options["stdout"].close()
    assert result.returncode == 1
    assert result.stderr == f"vantrel: cannot write standard output: {reason}\n".encode()
    if "out.epub" in command:  # the document was written before the report failed
        assert (files / "out.epub").read_bytes() == vantrel.remove_manifest((files / "signed.epub").read_bytes())


# `-` and /dev/stdout: standard input and output, for every subcommand, on a
# pipe and on a terminal. (command, standard input, what comes out).
DEV_STDOUT = posix_only("/dev/stdout")
STANDARD_STREAMS = {
    "embed - to -": ("embed - store.c2pa -o -", "book.epub", lambda d: vantrel.embed_manifest(d, STORE)),
    "remove to -": ("remove signed.epub -o -", None, vantrel.remove_manifest),
    "remove to /dev/stdout": pytest.param(
        "remove signed.epub -o /dev/stdout", None, vantrel.remove_manifest, marks=DEV_STDOUT
    ),
    "embed to /dev/stdout": pytest.param(
        "embed signed.epub store.c2pa -o /dev/stdout",
        None,
        lambda d: vantrel.embed_manifest(d, STORE),
        marks=DEV_STDOUT,
    ),
    "read - to /dev/stdout": pytest.param(
        "read - -o /dev/stdout", "signed.epub", vantrel.read_manifest, marks=DEV_STDOUT
    ),
    "remove - to -": ("remove - -o -", "signed.epub", vantrel.remove_manifest),
}


@pytest.mark.parametrize("command, stdin, expected", STANDARD_STREAMS.values(), ids=STANDARD_STREAMS)
@pytest.mark.parametrize("output", ["pipe", pytest.param("terminal", marks=posix_only("a pseudo-terminal"))])
def test_dash_and_dev_stdout_are_standard_streams(files, command, stdin, expected, output):
    source = files / (stdin or command.split()[1])
    want = expected(source.read_bytes())
    before = set(snapshot(files))
    with open(source if stdin else os.devnull, "rb") as given:
        if output == "pipe":
            result = run(*command.split(), cwd=files, stdin=given)
            shown = result.stdout
        else:
            result, shown = raw_terminal(command.split(), files, given)
    assert result.returncode == 0, result.stderr
    assert shown == want
    assert set(snapshot(files)) == before  # no file named - or stdout


def raw_terminal(args: list[str], cwd: Path, stdin) -> tuple[subprocess.CompletedProcess, bytes]:
    """Standard output on a pseudo-terminal in raw mode, so that bytes pass unchanged."""
    pty = pytest.importorskip("pty", reason="needs a pseudo-terminal (POSIX)")
    tty = pytest.importorskip("tty")
    controller, terminal = pty.openpty()
    tty.setraw(terminal)
    shown = bytearray()
    reading = threading.Thread(target=drain, args=(controller, shown), daemon=True)
    reading.start()
    try:
        result = run(*args, cwd=cwd, stdout=terminal, stdin=stdin)
    finally:
        os.close(terminal)
        reading.join(timeout=30)
        os.close(controller)
    return result, bytes(shown)


def drain(fd: int, into: bytearray) -> None:
    try:
        while chunk := os.read(fd, 1 << 16):
            into += chunk
    except OSError:  # EIO once the terminal side is closed
        pass


# Removing a store is measured by what verify reports, not by copying it out.
@posix_only("the resource module's peak memory of the children")
@pytest.mark.skipif(
    sanitized(),
    reason="AddressSanitizer holds freed memory in quarantine, so the peak counts every buffer the command ever freed",
)
def test_remove_does_not_copy_the_store(files):
    store_size = 96 << 20
    big = vantrel.embed_manifest((files / "book.epub").read_bytes(), bytes(store_size))
    (files / "big.epub").write_bytes(big)
    del big
    baseline = peak_memory("range", "book.epub", cwd=files)
    peak = peak_memory("remove", "big.epub", "-o", "small.epub", cwd=files)
    # The document, read once; a copy of its store would add as much again.
    assert peak - baseline < store_size * 1.5
