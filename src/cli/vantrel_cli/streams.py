"""Standard input and output as file descriptors: every byte is written or
the command fails, and a reader that goes away ends it quietly."""

from __future__ import annotations

import os
import sys

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.status import Failure, ReaderGone, os_failure

if TYPE_CHECKING:
    from typing import Dict

STANDARD_STREAM = "-"
# Names of standard output that do not open on every kind of output (a pipe
# of another process, a socket): writing to them writes to file descriptor 1.
STANDARD_OUTPUT_NAMES = frozenset({STANDARD_STREAM, "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"})

# Control characters as `unzip -l` shows them (^J, ^[, ^?), C1 controls and
# bytes that are not UTF-8 (kept by the file system's surrogateescape) as \xNN.
_SHOWN: Dict[int, str] = {
    **{code: "^" + chr(code + 64) for code in range(0x20)},
    0x7F: "^?",
    **{code: f"\\x{code:02x}" for code in range(0x80, 0xA0)},
    **{code: f"\\x{code - 0xDC00:02x}" for code in range(0xDC80, 0xDD00)},
}


def shown(text: str) -> str:
    """Text that is safe to put on a terminal: one line, no escape sequences."""
    return text.translate(_SHOWN)


def guard_standard_descriptors() -> None:
    """Occupy a closed standard descriptor with /dev/null opened the wrong way
    round, so that a file opened later cannot take its number and writes to a
    closed standard output fail (EBADF) instead of landing in that file."""
    for fd, flags in ((0, os.O_WRONLY), (1, os.O_RDONLY), (2, os.O_RDONLY)):
        try:
            os.fstat(fd)
        except OSError:
            placeholder = os.open(os.devnull, flags)
            if placeholder != fd:
                os.dup2(placeholder, fd)
                os.close(placeholder)


def write_all(fd: int, data: bytes, name: str) -> None:
    """Write every byte, however many writes it takes, each carrying on where
    the one before stopped (as coreutils' full_write); a closed pipe raises
    ReaderGone, any other error a Failure that names the file."""
    view = memoryview(data)
    try:
        while view:
            view = view[system.write(fd, view) :]
    except BrokenPipeError:
        raise ReaderGone() from None
    except OSError as error:
        raise os_failure(f"cannot write {name}", error) from None


def write_stdout(data: bytes) -> None:
    write_all(1, data, "standard output")


def say(line: str) -> None:
    """One line of text on standard output, in one write."""
    write_stdout((line + "\n").encode("utf-8", "surrogateescape"))


def tell(line: str) -> None:
    """One line on standard error; a standard error that fails is let be."""
    try:
        os.write(2, (line + "\n").encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def stdout_is_terminal() -> bool:
    return os.isatty(1)


def stderr_is_terminal() -> bool:
    return os.isatty(2)


def read_stdin() -> bytes:
    try:
        with open(0, "rb", closefd=False) as stream:
            return stream.read()
    except OSError as error:
        raise os_failure("cannot read standard input", error) from None


def flush_python_stdout() -> None:
    """argparse prints --help through sys.stdout; flush it here, where a closed
    pipe can still end the command quietly."""
    if sys.stdout is None:
        return
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        raise ReaderGone() from None
    except OSError as error:
        raise Failure(f"cannot write standard output: {error.strerror}") from None
