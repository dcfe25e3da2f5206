"""The worker processes of a run, known by their handles: the executor starts
them through this context, which keeps each process it starts, so that a
signal can be passed on to every worker without asking the executor for them."""

from __future__ import annotations

import multiprocessing

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, List

# The platform's own way; spawned, as on macOS, where the tests ask for this path.
_base: Any = multiprocessing.get_context("spawn" if system.SPAWNED_FOR_TESTS else None)
_started: List[Any] = []  # in the command's process, every worker it started


class Process(_base.Process):  # type: ignore[misc]
    def start(self) -> None:
        super().start()
        _started.append(self)


class Context(type(_base)):  # type: ignore[misc]
    Process = Process


context = Context()


def running() -> List[int]:
    """The process ids of the workers still running."""
    return [process.pid for process in list(_started) if process.pid is not None and process.is_alive()]


def how_one_ended() -> str:
    """How the worker that broke the pool ended, in words: the executor ends
    the others with SIGTERM, so another end is the one that came first."""
    import signal

    from vantrel_cli.forked import ended_by

    codes = [process.exitcode for process in list(_started) if process.exitcode]
    first = next((code for code in codes if code != -signal.SIGTERM), codes[0] if codes else None)
    if first is None:
        return "ended"
    return ended_by(-first) if first < 0 else f"exited with status {first}"


def stop_all(signum: int) -> None:
    """Pass the signal on to every worker still running, until none is."""
    while True:
        alive = [process for process in list(_started) if process.is_alive()]
        if not alive:
            return
        for process in alive:
            system.send(process.pid, signum)
        alive[0].join(0.1)


def release_semaphores() -> None:
    """Unlink the executor's semaphores now, as its objects' finalizers would,
    before the command dies of a signal: the resource tracker would otherwise
    warn of them as leaked (Python 3.9 to 3.12)."""
    from multiprocessing import util

    try:
        util._run_finalizers(0)
    except Exception:
        pass
