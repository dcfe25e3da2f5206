"""Exit statuses, the failures that carry them, and the ends that signals bring."""

from __future__ import annotations

import signal
import sys

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Dict, FrozenSet, Iterable, List, Optional

PROG = "vantrel"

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


class Refusal(Failure):
    """A document the command will not write unless told to: its outcome is
    "refused", and its status that of a failure."""


def os_failure(doing: str, error: OSError) -> Failure:
    """`cannot read FILE: No such file or directory`, as cp and cat say it."""
    reason = error.strerror or str(error)
    return Failure(f"{doing}: {reason}", kind="OSError", errno=error.errno)


class Terminated(BaseException):
    """SIGTERM, SIGHUP or SIGBREAK arrived: unwind, so that clean-ups run, then die of it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class Stopped(BaseException):
    """An ending signal reached a worker at work: unwind, the others held
    back, so that nothing interrupts the clean-up; then die of it."""

    def __init__(self, signum: int) -> None:
        super().__init__(signum)
        self.signum = signum


class ReaderGone(BaseException):
    """The reader of a pipe went away: end quietly, as cat does."""


def ignored_at_start() -> FrozenSet[int]:
    """The ending signals that whoever started the command ignores (nohup,
    a shell's background job): they stay ignored, in the workers too."""
    return frozenset(signum for signum in system.ENDING_SIGNALS if signal.getsignal(signum) == signal.SIG_IGN)


def unwind_on_ending_signals() -> Dict[int, Any]:
    """Let SIGTERM and SIGHUP unwind like SIGINT does, unless they are ignored
    (nohup): a temporary file is then removed on the way out. Only the first
    of them unwinds: another that comes while the command unwinds of it is
    taken as nothing, or it could raise again before the clean-up begins and
    skip it. Returns the handlers replaced, for restore(); none off the main
    thread, where Python sets no handler (and delivers no signal)."""
    first: List[int] = []

    def unwind(signum: int, frame: object) -> None:
        if first:
            return  # the command is unwinding of the first already, and dies of it
        first.append(signum)
        if signum == signal.SIGINT:
            raise KeyboardInterrupt
        raise Terminated(signum)

    replaced: Dict[int, Any] = {}
    for signum in system.ENDING_SIGNALS:
        untouched = signal.default_int_handler if signum == signal.SIGINT else signal.SIG_DFL
        if signal.getsignal(signum) == untouched:
            try:
                replaced[signum] = signal.signal(signum, unwind)
            except ValueError:  # not the main thread
                break
    return replaced


def restore(handlers: Dict[int, Any]) -> None:
    for signum, handler in handlers.items():
        signal.signal(signum, handler)


def ignore_interrupts() -> Dict[int, Any]:
    """SIGINT ignored for a moment, until restore(); off the main thread, left as it is."""
    try:
        return {signal.SIGINT: signal.signal(signal.SIGINT, signal.SIG_IGN)}
    except ValueError:
        return {}


# In a worker: the ending signal that stopped it, once one has.
_stopped_by: Optional[int] = None


def stop(signum: int, frame: object) -> None:
    """A worker's handler while it works: the first ending signal unwinds it,
    and holds back every other, from the process group or passed on by the
    command, until it dies of the first. What it raises inside a weakref
    callback (an import's module lock has one) or a __del__, Python ignores:
    the worker then stops at its next check (see check_stopped)."""
    global _stopped_by
    if _stopped_by is not None:
        # Another that came as the first was taken, before they were held
        # back: the worker is unwinding of the first already.
        return
    _stopped_by = signum
    system.hold_ending_signals_for_good()
    raise Stopped(signum)


def check_stopped() -> None:
    """Raise Stopped again in a worker that an ending signal stopped, where
    the handler's exception was ignored: before each document, and before
    each new file is synced and renamed, so that a stopped worker writes
    nothing more and says nothing more."""
    if _stopped_by is not None:
        raise Stopped(_stopped_by)


def quiet_when_stopped() -> None:
    """In a worker: a Stopped that Python ignores is not shown with its
    traceback (the worker stops at its next check); anything else is."""
    shown = sys.unraisablehook

    def hook(unraisable: Any) -> None:
        if not isinstance(unraisable.exc_value, Stopped):
            shown(unraisable)

    sys.unraisablehook = hook


def stop_while_working(ignored: FrozenSet[int]) -> None:
    """A worker's handlers while it works on documents: each ending signal
    stops it (see stop), except those ignored where the command started."""
    for signum in system.ENDING_SIGNALS:
        if signum not in ignored:
            signal.signal(signum, stop)


def default_dispositions(ignored: FrozenSet[int] = frozenset()) -> None:
    for signum in system.ENDING_SIGNALS:
        signal.signal(signum, signal.SIG_IGN if signum in ignored else signal.SIG_DFL)
