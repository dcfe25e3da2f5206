"""The worker processes of a run, known by their handles: the executor starts
them through this context, which keeps each process it starts, so that a
signal can be passed on to every worker without asking the executor for them."""

from __future__ import annotations

import multiprocessing

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, List, Tuple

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
    import time

    from vantrel_cli.forked import ended_by

    # The executor ends every worker of a broken pool, and a worker's end is
    # known a moment after its sentinel is ready: wait a little for them all,
    # so that the one that broke it is among those that tell how they ended.
    processes = list(_started)
    deadline = time.monotonic() + 2.0
    for process in processes:
        process.join(max(0.0, deadline - time.monotonic()))
    codes = [process.exitcode for process in processes if process.exitcode]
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
    warn of them as leaked (Python 3.9 to 3.12). Pool.wait has let go of
    them mostly; this takes any that something still holds."""
    from multiprocessing import util

    try:
        util._run_finalizers(0)  # type: ignore[attr-defined]  # what interpreter exit runs
    except Exception:
        pass


# How long the command waits for the executor's thread at a time, the ending
# signals held back: one that comes meanwhile is taken after it.
WAIT = 0.05


class Pool:
    """A run's executor of spawned workers, and the thread it starts to hand
    out chunks and collect results.

    The executor's queues hold semaphores, which multiprocessing's resource
    tracker (a process of its own) is told of: each is unlinked, and the
    tracker told so, by its finalizer, in whichever thread lets go of the
    queue last; mostly the executor's thread, as it ends. The command waits
    for that thread to end before it goes on, so that it never dies of a
    signal between an unlink and what the tracker is told of it (the tracker
    would then warn of a leaked semaphore that it cannot find), and it lets
    go of what is left here with the ending signals held back, so that no
    signal lands in a finalizer, where Python ignores what the handler raises."""

    def __init__(self, jobs: int, initializer: Callable[..., None], initargs: Tuple[Any, ...]) -> None:
        from concurrent.futures import ProcessPoolExecutor

        self.executor = ProcessPoolExecutor(jobs, mp_context=context, initializer=initializer, initargs=initargs)
        # Making it started the resource tracker, which unblocks SIGINT and
        # SIGTERM in this thread as it starts, whatever they were: they are
        # held back again before the executor starts its threads (at the
        # first submit), which inherit that, so that none of them ever takes
        # an ending signal and the command alone does. The caller releases them.
        system.hold_ending_signals()
        self.thread: Any = None

    def submit(self, work: Callable[[Any], Any], chunk: Any) -> Any:
        future = self.executor.submit(work, chunk)
        if self.thread is None:  # started by the first submit
            self.thread = getattr(self.executor, "_executor_manager_thread", None)
        return future

    def cancel(self) -> None:
        """No chunk that no worker has begun is begun; the executor's thread
        ends once the workers have."""
        held = system.hold_ending_signals()
        try:
            self.executor.shutdown(wait=False, cancel_futures=True)
        finally:
            system.release_signals(held)

    def wait(self) -> None:
        """Cancel, wait until the executor's thread has ended (with it, the
        workers), then let go of the executor. The ending signals are held
        back through each moment of the wait, not across it: Python 3.9's
        Thread.join, interrupted, takes the thread for ended."""
        self.cancel()
        thread = self.thread
        while thread is not None and thread.is_alive():
            held = system.hold_ending_signals()
            try:
                thread.join(WAIT)
            finally:
                system.release_signals(held)
        held = system.hold_ending_signals()
        try:
            # Perhaps the last references to the executor's queues, whose
            # semaphores are then unlinked here.
            thread = self.thread = None
            self.executor.shutdown(wait=True)
        finally:
            system.release_signals(held)
