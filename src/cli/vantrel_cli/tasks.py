"""A chunk of documents worked on, in a worker process or in the command,
and a chunk whose worker was lost, reported as the disk shows it."""

from __future__ import annotations

import os

from vantrel_cli import status, system
from vantrel_cli.chunks import CHUNK, unfolded
from vantrel_cli.documents import Document, Settings, failed, failure_result, outcome
from vantrel_cli.identity import file_of, identity
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.status import Stopped, default_dispositions, stop_while_working
from vantrel_cli.streams import STANDARD_STREAM
from vantrel_cli.targets import Batch, remove_temporary, temporaries_of

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, FrozenSet, List, Optional, Sequence, Tuple

    from vantrel_cli.documents import Operation, Result
    from vantrel_cli.identity import Identity

    Files = Optional[Tuple[Optional[Identity], ...]]  # each document's file, when a task identifies them
    Before = Optional[List[Tuple[Optional[Identity], ...]]]  # each chunk's targets before the run, where it writes


class Task(NamedTuple):
    """What every chunk of a run is worked with, in the command or a worker."""

    operation: Operation
    settings: Settings
    render: Callable[[List[Result]], Tuple[Any, ...]]  # from a worker it comes back as a plain tuple
    identify: bool  # each chunk's files come back beside its results
    ignored: FrozenSet[int]  # the signals ignored where the command started


# A worker's task, set once when the worker starts.
_task: Optional[Task] = None


def start_worker(task: Task) -> None:
    global _task
    _task = task
    # Between documents a signal ends a worker at once; during one it unwinds
    # (see results_in_worker), so that a temporary file is removed. What the
    # command's caller ignored (nohup, a background job) the worker ignores too.
    default_dispositions(task.ignored)
    status.quiet_when_stopped()
    system.unblock_ending_signals()


def numbered_chunk(chunks: Sequence[Sequence[Any]], number: int) -> Tuple[Tuple[Any, ...], Files]:
    """The results of chunk `number`, in a worker, shown in a plain tuple,
    which marshal passes on."""
    shown, files = results_in_worker(chunks[number])
    return tuple(shown), files


def results_in_worker(chunk: Sequence[Any]) -> Tuple[Any, Files]:
    """A chunk's results, in a worker. Between chunks an ending signal ends
    the worker at once; while it works, the first one unwinds it, the chunk
    abandoned and its temporary files removed, with every signal after it
    held back: one that came to the process group and was passed on by the
    command too is taken once, and nothing interrupts that clean-up (see
    status.stop). Then the worker dies of it."""
    task = _task
    assert task is not None
    # The handlers are set and reset inside the try: a signal that lands while
    # they change hands still ends the worker by the signal, never in a traceback.
    try:
        stop_while_working(task.ignored)
        try:
            shown = chunk_results(task, chunk)
            # Stopped where the handler's exception was ignored: the chunk is
            # not reported, as if it had been raised.
            status.check_stopped()
            return shown
        finally:
            default_dispositions(task.ignored)
    except Stopped as stopped:
        system.die_by(stopped.signum)


def chunk_results(task: Task, chunk: Sequence[Any]) -> Tuple[Any, Files]:
    """The chunk's results as shown, and its files if the task asks."""
    documents = unfolded(chunk)
    results: List[Result] = []
    read: Dict[int, Identity] = {}
    # A folder unwalked may hold any number of documents; a Batch holds each
    # of its documents' folders open, so it takes them a CHUNK at a time.
    for start in range(0, len(documents), CHUNK):
        some, opened = batch_results(task.operation, documents[start : start + CHUNK], task.settings)
        results += some
        if start == 0:
            read = opened
        else:
            read.update((start + place, file) for place, file in opened.items())
    shown = task.render(results)
    if not task.identify:
        return shown, None
    if len(read) == len(documents):
        return shown, tuple(read.values())  # each was read, and came in its place
    # The file that was read, where a document was; by its name otherwise.
    files = tuple(read[place] if place in read else file_of(document) for place, document in enumerate(documents))
    return shown, files


def batch_results(
    operation: Operation, documents: Sequence[Document], settings: Settings
) -> Tuple[List[Result], Dict[int, Identity]]:
    """The documents' results, their writes made durable together (a Batch):
    a document whose write fails there gets that failure as its result.
    Beside them, the file each found document was read from, by its place."""
    results: List[Result] = []
    check_stopped, append = status.check_stopped, results.append
    with Batch() as batch:
        for owner, document in enumerate(documents):
            check_stopped()
            batch.owner = owner
            append(outcome(operation, document, settings))
        for index, failure in batch.commit().items():
            results[index] = failure_result(results[index]["path"], failure)
        return results, batch.files


def lost_chunk(task: Task, chunk: Sequence[Any], before: Optional[Tuple[Optional[Identity], ...]], reason: str) -> Any:
    """A chunk whose worker ended before it said what it did, shown as the
    disk shows it: each document written or not, said with how the worker
    ended; the temporary files it left are removed, and what it renamed made
    durable. An ending signal waits until that is done."""
    with system.EndingSignalsHeld():
        documents = unfolded(chunk)
        results = [
            lost_result(document, before[place] if before is not None else None, task.settings, reason)
            for place, document in enumerate(documents)
        ]
        files = tuple(map(file_of, documents)) if task.identify else None
    return tuple(task.render(results)), files


def lost_result(document: Document, before: Optional[Identity], settings: Settings, reason: str) -> Result:
    if document.problem is not None:
        return failure_result(document.path, document.problem)
    worker = f"its worker process {reason} before it was reported"
    if document.target is None or settings.dry_run or document.target == STANDARD_STREAM:
        return failed(document.path, "lost", worker, f"{document.path}: {worker}")
    where, base = os.path.split(os.path.realpath(document.target))
    now = identity(document.target)
    # A rename gives the target a new file; a target not renamed over is the
    # file it was before, or none.
    written = now is not None and now != before
    try:
        with system.Folder(where) as folder:
            for temporary in temporaries_of(folder, base):
                remove_temporary(folder, temporary)
            if written:
                folder.sync()
    except OSError:
        pass
    said = f"{'written' if written else 'not written'}: {worker}"
    result = failed(document.path, "lost", said, f"{document.path}: {said}")
    result.update(target=document.target, written=written)
    return result
