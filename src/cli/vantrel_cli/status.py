"""Exit statuses, the failures that carry them, and the ends that signals bring."""

from __future__ import annotations

import os
import signal
from typing import Iterable, NoReturn, Optional

DONE = 0
FAILED = 1  # a file could not be read or written, or vantrel cannot read the document
USAGE = 2  # bad arguments; argparse exits with 2 too
NO_STORE = 3  # read, verify: the document carries no manifest store

# For many documents the status is the worst of theirs: a failure outranks a
# document without a store, which outranks success.
_RANK = {DONE: 0, NO_STORE: 1, FAILED: 2, USAGE: 3}


def worst(statuses: Iterable[int]) -> int:
    return max(statuses, key=_RANK.__getitem__, default=DONE)


class Failure(Exception):
    """A message for the user, and the exit status that goes with it.

    `kind` and `text` are what the JSON output reports: "ValueError" with the
    module's own message, "OSError" with its errno name, or "refused"."""

    def __init__(
        self,
        message: str,
        status: int = FAILED,
        *,
        kind: str = "refused",
        text: Optional[str] = None,
        errno: Optional[int] = None,
    ) -> None:
        super().__init__(message)
        self.status = status
        self.kind = kind
        self.text = message if text is None else text
        self.errno = errno


def os_failure(doing: str, error: OSError) -> Failure:
    """`cannot read FILE: No such file or directory`, as cp and cat say it."""
    reason = error.strerror or str(error)
    return Failure(f"{doing}: {reason}", kind="OSError", errno=error.errno)


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwind, so that clean-ups run, then die of it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class ReaderGone(BaseException):
    """The reader of a pipe went away: end quietly, as cat does."""


def raise_terminated(signum: int, frame: object) -> None:
    """A handler for SIGTERM and SIGHUP: raise Terminated, to unwind."""
    raise Terminated(signum)


def unwind_on_termination() -> None:
    """Let SIGTERM and SIGHUP unwind like SIGINT does, unless they are ignored
    (nohup): a temporary file is then removed on the way out."""
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, raise_terminated)


def default_dispositions() -> None:
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, signal.SIG_DFL)


def die_of(signum: int) -> NoReturn:
    """End the process by the signal itself, so that a shell or xargs sees
    what ended it (130 for SIGINT, 141 for SIGPIPE, 143 for SIGTERM)."""
    signal.signal(signum, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signum})
    os.kill(os.getpid(), signum)
    os._exit(128 + signum)  # not reached unless the signal is held back somehow
