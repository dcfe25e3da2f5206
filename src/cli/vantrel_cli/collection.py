"""Many documents in one command: finding them, placing their outputs, and
running the operation over them in worker processes, results in input order."""

from __future__ import annotations

import fnmatch
import os
import signal
import stat
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Sequence, Set, Tuple, TypeVar

from vantrel_cli.documents import Document, Operation, Result, Settings, outcome
from vantrel_cli.status import Failure, Terminated, default_dispositions, die_of, os_failure, raise_terminated
from vantrel_cli.streams import STANDARD_STREAM

Shown = TypeVar("Shown")  # what a result is turned into for the output


class Search(NamedTuple):
    recursive: bool = False
    follow_symlinks: bool = False
    include: Tuple[str, ...] = ()
    exclude: Tuple[str, ...] = ()
    skip_folder: Optional[Tuple[int, int]] = None  # the output folder, when inside a tree


def matches(name: str, patterns: Sequence[str]) -> bool:
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)


def wanted(name: str, search: Search) -> bool:
    if search.include and not matches(name, search.include):
        return False
    return not (search.exclude and matches(name, search.exclude))


def find(paths: Sequence[str], search: Search) -> Iterator[Document]:
    """The documents named, and with -r those found in the folders named, in
    the order given and, within a folder, by name."""
    for path in paths:
        if search.recursive and path != STANDARD_STREAM and os.path.isdir(path):
            yield from walk(path, search, set())
        else:
            yield Document(path)  # whatever it is: reading it says what is wrong


def walk(folder: str, search: Search, visited: Set[Tuple[int, int]]) -> Iterator[Document]:
    try:
        info = os.stat(folder)
        if (info.st_dev, info.st_ino) in visited or (info.st_dev, info.st_ino) == search.skip_folder:
            return  # a link back up the tree, or where the outputs go
        visited.add((info.st_dev, info.st_ino))
        with os.scandir(folder) as listing:
            entries = sorted(listing, key=lambda entry: entry.name)
    except OSError as error:
        yield Document(folder, problem=os_failure(f"cannot read the folder {folder}", error))
        return
    follow = search.follow_symlinks
    filtered = bool(search.include or search.exclude)
    for entry in entries:
        try:
            # Without -L a link is neither a file nor a folder here; FIFOs,
            # devices and sockets never are.
            if entry.is_file(follow_symlinks=follow):
                if not filtered or wanted(entry.name, search):
                    yield Document(entry.path)
            elif entry.is_dir(follow_symlinks=follow):
                if not (search.exclude and matches(entry.name, search.exclude)):
                    yield from walk(entry.path, search, visited)
        except OSError as error:
            yield Document(entry.path, problem=os_failure(f"cannot read {entry.path}", error))


def folder_identity(path: str) -> Optional[Tuple[int, int]]:
    try:
        info = os.stat(path)
    except OSError:
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISDIR(info.st_mode) else None


def mirrored(document: Document, folder: str, suffix: str = "") -> Document:
    """The document with its output at the same relative path under folder:
    `books/a.epub` goes to `folder/books/a.epub`, `/srv/a.epub` to
    `folder/srv/a.epub`, as tar stores names."""
    if document.problem is not None:
        return document
    if document.path == STANDARD_STREAM:
        problem = Failure("standard input has no name to place under --output-dir")
        return document._replace(problem=problem)
    relative = os.path.normpath(document.path).lstrip(os.sep)
    if relative == os.pardir or relative.startswith(os.pardir + os.sep):
        problem = Failure(f"cannot place {document.path} under {folder}: it lies outside the current folder")
        return document._replace(problem=problem)
    return document._replace(target=os.path.join(folder, relative) + suffix, make_folders=True)


def in_place(document: Document) -> Document:
    if document.path == STANDARD_STREAM:
        return document._replace(problem=Failure("--in-place needs a file, not standard input"))
    return document._replace(target=document.path, in_place=True)


# A worker's operation and settings, set once when the worker starts.
_job: Optional[Tuple[Operation, Settings, Callable[[List[Result]], Any]]] = None


def _start_worker(operation: Operation, settings: Settings, render: Callable[[List[Result]], Any]) -> None:
    global _job
    _job = (operation, settings, render)
    # Between documents a signal ends a worker at once; during one it unwinds
    # (see _work), so that a temporary file is removed.
    default_dispositions()


def _work(chunk: List[Tuple[Any, ...]]) -> Any:
    assert _job is not None
    operation, settings, render = _job
    # The handlers are set and reset inside the try: a signal that lands while
    # they change hands, as when the executor terminates the other workers of a
    # broken pool, still ends the worker by the signal, never in a traceback.
    try:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        signal.signal(signal.SIGTERM, raise_terminated)
        signal.signal(signal.SIGHUP, raise_terminated)
        try:
            return render([outcome(operation, Document._make(document), settings) for document in chunk])
        finally:
            default_dispositions()
    except KeyboardInterrupt:
        die_of(signal.SIGINT)
    except Terminated as ended:
        die_of(ended.signum)


def chunks(documents: Sequence[Document], jobs: int) -> Iterator[List[Tuple[Any, ...]]]:
    # Small enough to keep every worker busy to the end, large enough that
    # passing them costs little beside the work; as plain tuples, which pickle
    # several times faster than named ones.
    size = max(1, min(64, len(documents) // (jobs * 8)))
    for start in range(0, len(documents), size):
        yield [tuple(document) for document in documents[start : start + size]]


def run(
    operation: Operation,
    documents: Sequence[Document],
    settings: Settings,
    jobs: int,
    render: Callable[[List[Result]], Shown],
) -> Iterator[Shown]:
    """The documents' results, rendered where they were made (a worker turns
    those of a chunk into their output at once), in the order of documents:
    a chunk at a time, or in one process a document at a time."""
    jobs = min(jobs, len(documents))
    if jobs <= 1:
        for document in documents:
            yield render([outcome(operation, document, settings)])
        return
    # Worker processes are started, and their machinery imported, only here.
    from concurrent.futures import ProcessPoolExecutor
    from concurrent.futures.process import BrokenProcessPool

    pool = ProcessPoolExecutor(jobs, initializer=_start_worker, initargs=(operation, settings, render))
    try:
        yield from pool.map(_work, chunks(documents, jobs))
    except BrokenProcessPool:
        raise Failure("a worker process ended without finishing its documents") from None
    except (KeyboardInterrupt, Terminated) as error:
        # An interrupt or a termination goes on to the workers, which then
        # remove their temporary files; the executor only lets them finish.
        # Anything else that stops the run here (the reader of standard output
        # gone, a failed write of a line) lets each worker finish the documents
        # it holds, each written whole, and cancels the rest.
        signum = error.signum if isinstance(error, Terminated) else signal.SIGINT
        for pid in list(getattr(pool, "_processes", None) or ()):
            try:
                os.kill(pid, signum)
            except OSError:
                pass
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
