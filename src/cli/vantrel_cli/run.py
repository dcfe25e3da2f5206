"""A run's chunks worked on, in worker processes or in the command, and their
results given back in input order."""

from __future__ import annotations

import functools
import signal
from contextlib import contextmanager

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.status import PROG, Terminated, ignored_at_start, os_failure
from vantrel_cli.streams import shown, tell
from vantrel_cli.tasks import Task, chunk_results, lost_chunk, numbered_chunk, start_worker

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, Iterator, List, Sequence, Set, Tuple, TypeVar

    from vantrel_cli.documents import Operation, Result, Settings
    from vantrel_cli.tasks import Before, Files

    Results = Iterator[Tuple[Any, Files]]  # each chunk's, shown, and its files if asked for
    Numbered = TypeVar("Numbered")


@contextmanager
def run(
    operation: Operation,
    chunks: List[Sequence[Any]],
    settings: Settings,
    jobs: int,
    render: Callable[[List[Result]], Tuple[Any, ...]],
    identify: bool = False,
    before: Before = None,
) -> Iterator[Results]:
    """The results of the chunks' documents (chunked, or planned), rendered
    where they were made (a worker turns those of a chunk into their output
    at once), a chunk at a time in their order, in worker processes or in
    this one. With `identify`, each chunk's files come beside it (see
    tasks.chunk_results). A chunk whose worker was lost is reported as the
    disk shows it (see tasks.lost_chunk), from `before`, its targets' files
    before the run.

    Whatever ends the with statement reaches the workers too: an interrupt or
    a termination goes on to them, so that they remove their temporary files;
    anything else (the reader of standard output gone, a failed write of a
    line) lets each finish the documents it works on, each written whole, and
    the rest is not begun. The with statement ends when they have."""
    task = Task(operation=operation, settings=settings, render=render, identify=identify, ignored=ignored_at_start())
    jobs = min(jobs, len(chunks))
    if jobs <= 1:
        yield (chunk_results(task, chunk) for chunk in chunks)
        return
    from vantrel_cli import pool  # the workers' machinery, imported only here

    # The same for either starter: spawned, the two calls are pickled, and
    # the chunks with them.
    workers = pool.Workers(
        jobs, len(chunks), functools.partial(start_worker, task), functools.partial(numbered_chunk, chunks)
    )
    told: Set[str] = set()

    def reported(finished: Iterator[Tuple[int, Any]]) -> Iterator[Tuple[int, Any]]:
        for number, result in finished:
            if isinstance(result, pool.Lost):
                if result.reason not in told:
                    told.add(result.reason)
                    say_lost(result.reason)
                result = lost_chunk(task, chunks[number], before[number] if before else None, result.reason)
            yield number, result

    try:
        yield in_order(reported(workers.results()))
    except pool.NotStarted as failed:
        raise os_failure("cannot start a worker process", failed.error) from None
    except (KeyboardInterrupt, Terminated) as error:
        stop_workers(error, workers.pids())
        raise
    finally:
        workers.close()


def say_lost(reason: str) -> None:
    tell(f"{PROG}: a worker process {shown(reason)} without finishing its documents")


def stop_workers(error: BaseException, pids: Sequence[int]) -> None:
    """An ending signal reached the command: pass it on to every worker,
    which has it once whether the process group had it too, and hold back
    any other until the workers are done and the command dies of this one."""
    system.hold_ending_signals_for_good()
    signum = error.signum if isinstance(error, Terminated) else signal.SIGINT
    for pid in pids:
        system.send(pid, signum)


def in_order(finished: Iterator[Tuple[int, Numbered]]) -> Iterator[Numbered]:
    """Results numbered 0, 1, 2, ... in the order of their numbers, from
    the order in which they were finished."""
    early: Dict[int, Numbered] = {}
    expected = 0
    for number, result in finished:
        early[number] = result
        while expected in early:
            yield early.pop(expected)
            expected += 1
