"""Many documents in one command: finding them, placing their outputs, and
running the operation over them in worker processes, results in input order."""

from __future__ import annotations

import fnmatch
import operator
import os
import signal
from contextlib import contextmanager

from vantrel_cli import status, system
from vantrel_cli.documents import Document, Settings, failed, failure_result, outcome
from vantrel_cli.records import TYPE_CHECKING, NamedTuple
from vantrel_cli.status import (
    PROG,
    USAGE,
    Failure,
    Stopped,
    Terminated,
    default_dispositions,
    die_of,
    ignored_at_start,
    os_failure,
    stop_while_working,
)
from vantrel_cli.streams import STANDARD_STREAM, shown, tell
from vantrel_cli.targets import Batch, is_temporary, remove_temporary, temporaries_of

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, FrozenSet, Iterator, List, Optional, Sequence, Set, Tuple, TypeVar

    from vantrel_cli.documents import Operation, Result

    Identity = Tuple[int, int]  # a file's device and inode
    Files = Optional[Tuple[Optional[Identity], ...]]  # each document's file, when a job identifies them
    Before = Optional[List[Tuple[Optional[Identity], ...]]]  # each chunk's targets before the run, where it writes


class Search(NamedTuple):
    recursive: bool = False
    follow_symlinks: bool = False
    include: Tuple[str, ...] = ()
    exclude: Tuple[str, ...] = ()


def matches(name: str, patterns: Sequence[str]) -> bool:
    return any(fnmatch.fnmatchcase(name, pattern) for pattern in patterns)


def wanted(name: str, search: Search) -> bool:
    if search.include and not matches(name, search.include):
        return False
    return not (search.exclude and matches(name, search.exclude))


def find(paths: Sequence[str], search: Search, shallow: bool = False) -> List[Any]:
    """The documents named, and with -r those found in the folders named, in
    the order given and, within a folder, by name. A shallow find leaves the
    folders inside those named to be walked later (see walk)."""
    found: List[Any] = []
    for path in paths:
        if search.recursive and path != STANDARD_STREAM and os.path.isdir(path):
            walk(path, search, set(), found, shallow)
        else:
            found.append(Document(path))  # whatever it is: reading it says what is wrong
    return found


by_name = operator.attrgetter("name")


def walk(folder: str, search: Search, visited: Set[Identity], found: List[Any], shallow: bool = False) -> None:
    """Appends the documents of the folder and of its folders to found, in
    name order, each folder's in its place: a list, not a generator, since a
    tree has thousands of them. A shallow walk leaves the folders in it to be
    walked later, each Unwalked in its place.

    The walk keeps its own stack of folders, as find does, however deep the
    tree: each folder is opened by its descriptor relative to the one it is
    in (not through a link, unless -L), so that no path is looked up whole
    and none is too long; the temporary files of a write are passed over."""
    levels = Levels()
    top = entered(levels, folder, None, search, visited, found)
    if top is None:
        return
    levels.push(top)
    while levels:
        level = levels.top()
        name = level.next_folder(search, found)
        if name is None:
            levels.pop()
            continue
        path = os.path.join(level.path, name)
        if shallow:
            found.append(Unwalked(path, search, visited))
            continue
        inner = entered(levels, path, name, search, visited, found)
        if not level.folders_left:
            levels.close(level)  # no other folder to open in it
        if inner is not None:
            levels.push(inner)


FILE, FOLDER = "file", "folder"


class Level:
    """A folder on the walk's stack: its entries, sorted and told apart while
    it was open, and its descriptor while folders in it are still to be opened."""

    __slots__ = ("path", "fd", "identity", "entries", "place", "folders_left")

    def __init__(self, path: str, fd: Optional[int], identity: Identity, entries: List[Tuple[str, Any]]) -> None:
        self.path = path
        self.fd = fd
        self.identity = identity
        self.entries = entries  # (name, FILE, FOLDER or the Failure met telling it)
        self.place = 0
        self.folders_left = sum(1 for _, kind in entries if kind is FOLDER)

    def next_folder(self, search: Search, found: List[Any]) -> Optional[str]:
        """Appends the documents up to the next folder; that folder's name, or None at the end."""
        follow = search.follow_symlinks
        entries = self.entries
        while self.place < len(entries):
            name, kind = entries[self.place]
            self.place += 1
            if kind is FOLDER:
                self.folders_left -= 1
                return name
            path = os.path.join(self.path, name)
            if kind is FILE:
                found.append(walked(path, self.identity, follow))
            else:
                found.append(Document(path, problem=kind))
        return None


class Levels:
    """The walk's stack, with OPEN_FOLDERS of its folders held open at most:
    one that needs its descriptor again after it was closed is opened again
    by its path, and must still be the folder it was."""

    def __init__(self) -> None:
        self.levels: List[Level] = []
        self.opened = 0  # the levels that hold a descriptor
        self.lowest = 0  # none below this place holds one

    def __bool__(self) -> bool:
        return bool(self.levels)

    def top(self) -> Level:
        return self.levels[-1]

    def push(self, level: Level) -> None:
        self.levels.append(level)
        if level.fd is None:
            return
        self.opened += 1
        while self.opened > OPEN_FOLDERS:
            self.close(self.levels[self.lowest])
            self.lowest += 1

    def pop(self) -> None:
        self.close(self.levels.pop())
        self.lowest = min(self.lowest, len(self.levels))

    def close(self, level: Level) -> None:
        if level.fd is not None:
            os.close(level.fd)
            level.fd = None
            self.opened -= 1

    def descriptor(self, level: Level) -> int:
        """The descriptor of the level on top, opened again by its path if it was closed."""
        if level.fd is None:
            fd = system.open_folder(level.path)
            info = os.fstat(fd)
            if (info.st_dev, info.st_ino) != level.identity:
                os.close(fd)
                raise Failure(f"cannot read the folder {level.path}: it was replaced while it was walked")
            level.fd = fd
            self.opened += 1
            self.lowest = min(self.lowest, len(self.levels) - 1)
        return level.fd


# Folders held open on the walk's stack at most: a tree deeper than this
# opens a folder again only to open a second folder in it.
OPEN_FOLDERS = 64


def entered(
    levels: Levels, path: str, name: Optional[str], search: Search, visited: Set[Identity], found: List[Any]
) -> Optional[Level]:
    """The folder at path, `name` in the folder on top of the stack (None for
    a folder named on the command line, which is followed if a link), opened
    and read; None if it was walked before (a link back up the tree, with -L)
    or cannot be read, which is then a document of its own."""
    follow = search.follow_symlinks
    try:
        try:
            if system.FOLDER_DESCRIPTORS:
                if name is None:
                    fd = system.open_folder(path)
                else:
                    fd = system.open_folder(name, follow, dir_fd=levels.descriptor(levels.top()))
                listed: Any = fd
            else:
                fd, listed = None, path  # Windows: a folder cannot be opened
            try:
                info = os.stat(listed)
                identity = (info.st_dev, info.st_ino)
                if identity in visited:
                    raise Walked
                visited.add(identity)
                with os.scandir(listed) as listing:
                    # Told apart while the folder is open: an entry of a listing
                    # by descriptor asks about a link through that descriptor.
                    entries = told_apart(path, sorted(listing, key=by_name), search)
            except BaseException:
                if fd is not None:
                    os.close(fd)
                raise
        except OSError as error:
            raise os_failure(f"cannot read the folder {path}", error) from None
    except Walked:
        return None
    except Failure as failure:
        found.append(Document(path, problem=failure))
        return None
    return Level(path, fd, identity, entries)


class Walked(Exception):
    """A folder walked before."""


def told_apart(folder: str, entries: List[os.DirEntry[str]], search: Search) -> List[Tuple[str, Any]]:
    """Each entry's name, and whether it is a document (FILE), a folder to
    walk (FOLDER) or what went wrong; what is neither is left out. Without -L
    a link is neither a file nor a folder here; FIFOs, devices and sockets
    never are."""
    follow = search.follow_symlinks
    filtered = bool(search.include or search.exclude)
    told: List[Tuple[str, Any]] = []
    for entry in entries:
        name = entry.name
        try:
            if entry.is_file(follow_symlinks=follow):
                if (not filtered or wanted(name, search)) and not is_temporary(name):
                    told.append((name, FILE))
            elif entry.is_dir(follow_symlinks=follow):
                if not (search.exclude and matches(name, search.exclude)):
                    told.append((name, FOLDER))
        except OSError as error:
            told.append((name, os_failure(f"cannot read {os.path.join(folder, name)}", error)))
    return told


class Unwalked(NamedTuple):
    """A folder of a tree whose documents a worker finds, in their place (see plan)."""

    path: str
    search: Search
    visited: Set[Identity]  # the folders walked before, shared: none of them is walked again


def plan(paths: Sequence[str], search: Search, jobs: int) -> List[Sequence[Any]]:
    """The chunks of find()'s documents for forked workers, the folders
    below the top of each tree left to them to walk (Unwalked, a chunk of
    its own), so that the walk is shared among them: the command walks a
    level at a time only until there are enough chunks for every worker."""
    found = find(paths, search, shallow=True)
    level = 0
    while True:
        if not any(isinstance(item, Unwalked) for item in found):
            return chunked(found, jobs)
        chunks = unwalked_apart(found)
        if len(chunks) >= jobs * PLANNED_PER_WORKER or level == PLANNED_LEVELS:
            return chunks
        deeper: List[Any] = []
        for item in found:
            if isinstance(item, Unwalked):
                walk(item.path, search, item.visited, deeper, shallow=True)
            else:
                deeper.append(item)
        found = deeper
        level += 1


# The levels a plan walks at most: a tree that grows no wider below its top
# (a chain of folders) is left to the workers from there.
PLANNED_LEVELS = 8


def unwalked_apart(found: List[Any]) -> List[Sequence[Any]]:
    """The documents in chunks of CHUNK in their order, and each Unwalked in a chunk of its own."""
    chunks: List[Sequence[Any]] = []
    documents: List[Document] = []
    for item in found:
        if isinstance(item, Unwalked):
            chunks += pieces(documents, CHUNK)
            chunks.append([item])
            documents = []
        else:
            documents.append(item)
    return chunks + pieces(documents, CHUNK)


def unfolded(chunk: Sequence[Any]) -> Sequence[Document]:
    """The chunk's documents; for a folder left unwalked, those found in it."""
    if len(chunk) != 1 or not isinstance(chunk[0], Unwalked):
        return chunk
    folder = chunk[0]
    found: List[Document] = []
    walk(folder.path, folder.search, set(folder.visited), found)
    return found


def walked(path: str, folder: Identity, follow: bool) -> Document:
    """Document(path, found_in=folder, follow=follow), at a third of its cost."""
    return tuple.__new__(Document, (path, None, False, False, None, folder, follow))


def identity(path: str) -> Optional[Identity]:
    try:
        info = system.stat_name(path)
    except (OSError, ValueError):
        return None
    return info.st_dev, info.st_ino


def file_of(document: Document) -> Optional[Identity]:
    """The file a document names, where it names one that can be found."""
    if document.problem is not None or document.path == STANDARD_STREAM:
        return None
    return identity(document.path)


def distinct(documents: Sequence[Document]) -> Tuple[List[Document], List[Optional[Identity]]]:
    """Each file once, however many times and by whatever names it was given
    (`a.zip ./a.zip`, a link, a folder walked twice): the first name it had;
    beside them, their files."""
    seen: Set[Identity] = set()
    kept: List[Document] = []
    files: List[Optional[Identity]] = []
    for document, file in zip(documents, map(file_of, documents)):
        if not repeated(file, seen):
            kept.append(document)
            files.append(file)
    return kept, files


def repeats(files: Tuple[Optional[Identity], ...], seen: Set[Identity]) -> Set[int]:
    """The places of the files seen before, in `seen` or earlier among these;
    all are seen from now on. Mostly none: then in a few set operations."""
    new: Set[Any] = set(files)
    new.discard(None)
    if len(new) == len(files) and seen.isdisjoint(new):
        seen |= new
        return set()
    return {place for place, file in enumerate(files) if repeated(file, seen)}


def repeated(file: Optional[Identity], seen: Set[Identity]) -> bool:
    """Whether a file was seen before; it is seen from now on."""
    if file is None:
        return False
    if file in seen:
        return True
    seen.add(file)
    return False


def quoted(name: str) -> str:
    return "'" + name.replace("'", "'\\''") + "'"


def refuse_output_inside(folder: str, paths: Sequence[str], recursive: bool) -> None:
    """--output-dir inside a folder that is walked: its outputs would be
    walked too, or the folder passed over. cp -r refuses it in these words."""
    if not recursive:
        return
    inside = os.path.realpath(folder)
    for path in paths:
        if path == STANDARD_STREAM or not os.path.isdir(path):
            continue
        walked = os.path.realpath(path)
        if inside == walked or inside.startswith(walked.rstrip(os.sep) + os.sep):
            raise Failure(f"cannot copy a directory, {quoted(path)}, into itself, {quoted(folder)}", USAGE)


def refuse_overwriting(documents: Sequence[Document]) -> Dict[str, Optional[Identity]]:
    """Before anything is written: no output is one of the inputs, and no two
    documents have one output, as cp refuses them. Returns the file each
    output names now, if any, by its name."""
    placed = [d for d in documents if d.target is not None and not d.in_place and d.problem is None]
    before: Dict[str, Optional[Identity]] = {}
    if not placed:
        return before  # --in-place, or nothing written
    inputs: Dict[Tuple[int, int], str] = {}
    for document in documents:
        if document.problem is None and document.path != STANDARD_STREAM:
            same = identity(document.path)
            if same is not None:
                inputs.setdefault(same, document.path)
    targets: Dict[str, str] = {}
    for document in placed:
        target = str(document.target)
        written = before[target] = identity(target)
        over = inputs.get(written) if written is not None else None
        if over is not None:
            raise Failure(f"{quoted(over)} and {quoted(target)} are the same file", USAGE)
        earlier = targets.setdefault(os.path.normcase(os.path.abspath(target)), document.path)
        if earlier != document.path:
            raise Failure(f"will not overwrite just-created {quoted(target)} with {quoted(document.path)}", USAGE)
    return before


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
    path, _, _, folders, problem, found_in, follow = document
    return Document(path, path, True, folders, problem, found_in, follow)  # _replace, at a third of its cost


class Job(NamedTuple):
    """What every chunk of a run is worked with, in the command or a worker."""

    operation: Operation
    settings: Settings
    render: Callable[[List[Result]], Tuple[Any, ...]]  # from a forked worker it comes back as a plain tuple
    identify: bool  # each chunk's files come back beside its results
    ignored: FrozenSet[int]  # the signals ignored where the command started


# A worker's job, set once when the worker starts.
_job: Optional[Job] = None


def _start_worker(job: Job) -> None:
    global _job
    _job = job
    # Between documents a signal ends a worker at once; during one it unwinds
    # (see _work_on), so that a temporary file is removed. What the command's
    # caller ignored (nohup, a background job) the worker ignores too.
    default_dispositions(job.ignored)
    status.quiet_when_stopped()
    system.unblock_ending_signals()


def _work(chunk: List[Tuple[Any, ...]]) -> Any:
    """A chunk passed as plain tuples, which pickle several times faster than named ones."""
    return _work_on([Document._make(document) for document in chunk])


def _work_plainly(chunk: Sequence[Document]) -> Tuple[Tuple[Any, ...], Files]:
    """The chunk's results shown in a plain tuple, which marshal passes on."""
    shown, files = _work_on(chunk)
    return tuple(shown), files


def _work_on(chunk: Sequence[Document]) -> Any:
    """A chunk's results, in a worker. Between chunks an ending signal ends
    the worker at once; while it works, the first one unwinds it, the chunk
    abandoned and its temporary files removed, with every signal after it
    held back: one that came to the process group and was passed on by the
    command too is taken once, and nothing interrupts that clean-up (see
    status.stop). Then the worker dies of it."""
    job = _job
    assert job is not None
    # The handlers are set and reset inside the try: a signal that lands while
    # they change hands still ends the worker by the signal, never in a traceback.
    try:
        stop_while_working(job.ignored)
        try:
            shown = done(job, chunk)
            # Stopped where the handler's exception was ignored: the chunk is
            # not reported, as if it had been raised.
            status.check_stopped()
            return shown
        finally:
            default_dispositions(job.ignored)
    except Stopped as stopped:
        die_of(stopped.signum)


def done(job: Job, chunk: Sequence[Any]) -> Tuple[Any, Files]:
    """The chunk's results as shown, and its files if the job asks."""
    documents = unfolded(chunk)
    results: List[Result] = []
    read: Dict[int, Identity] = {}
    # A folder unwalked may hold any number of documents; a Batch holds each
    # of its documents' folders open, so it takes them a CHUNK at a time.
    for start in range(0, len(documents), CHUNK):
        some, opened = worked(job.operation, documents[start : start + CHUNK], job.settings)
        results += some
        read.update((start + place, file) for place, file in opened.items())
    shown = job.render(results)
    if not job.identify:
        return shown, None
    # The file that was read, where a document was; by its name otherwise.
    files = tuple(read[place] if place in read else file_of(document) for place, document in enumerate(documents))
    return shown, files


def worked(
    operation: Operation, chunk: Sequence[Document], settings: Settings
) -> Tuple[List[Result], Dict[int, Identity]]:
    """The chunk's results, its writes made durable together (a Batch): a
    document whose write fails there gets that failure as its result. Beside
    them, the file each found document was read from, by its place."""
    results: List[Result] = []
    with Batch() as batch:
        for document in chunk:
            status.check_stopped()
            batch.owner = len(results)
            results.append(outcome(operation, document, settings))
        for index, failure in batch.commit().items():
            results[index] = failure_result(results[index]["path"], failure)
        return results, batch.files


CHUNK = 64  # documents at most
CHUNKS_PER_WORKER = 8  # at least, where there are documents enough: all stay busy to the end
# Fewer for a plan: each level it walks further is walked in the command, by
# itself, while the workers wait, and a folder left to one is mostly larger
# than a chunk anyway.
PLANNED_PER_WORKER = 4


def chunked(documents: Sequence[Document], jobs: int) -> List[Sequence[Document]]:
    """The documents in chunks in their order: small enough to keep every
    worker busy to the end, large enough that passing them costs little
    beside the work."""
    return pieces(documents, max(1, min(CHUNK, len(documents) // (jobs * CHUNKS_PER_WORKER))))


def pieces(documents: Sequence[Document], size: int) -> List[Sequence[Document]]:
    return [documents[start : start + size] for start in range(0, len(documents), size)]


def lost_chunk(job: Job, chunk: Sequence[Any], before: Optional[Tuple[Optional[Identity], ...]], reason: str) -> Any:
    """A chunk whose worker ended before it said what it did, shown as the
    disk shows it: each document written or not, said with how the worker
    ended; the temporary files it left are removed, and what it renamed made
    durable. An ending signal waits until that is done."""
    with system.EndingSignalsHeld():
        documents = unfolded(chunk)
        results = [
            lost_result(document, before[place] if before is not None else None, job.settings, reason)
            for place, document in enumerate(documents)
        ]
        files = tuple(map(file_of, documents)) if job.identify else None
    return tuple(job.render(results)), files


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


def say_lost(reason: str) -> None:
    tell(f"{PROG}: a worker process {shown(reason)} without finishing its documents")


if TYPE_CHECKING:
    Results = Iterator[Tuple[Any, Files]]  # each chunk's, shown, and its files if asked for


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
    """The results of the chunks' documents (chunked, or planned for forked
    workers), rendered where they were made (a worker turns those of a chunk
    into their output at once), a chunk at a time in their order, in worker
    processes or in this one. With `identify`, each chunk's files come
    beside it (see done). A chunk whose worker was lost is reported as the
    disk shows it (see lost_chunk), from `before`, its targets' files before
    the run.

    Whatever ends the with statement reaches the workers too: an interrupt or
    a termination goes on to them, so that they remove their temporary files;
    anything else (the reader of standard output gone, a failed write of a
    line) lets each finish the documents it works on, each written whole, and
    the rest is not begun. The with statement ends when they have."""
    job = Job(operation, settings, render, identify, ignored_at_start())
    jobs = min(jobs, len(chunks))
    if jobs <= 1:
        yield (done(job, chunk) for chunk in chunks)
    elif system.FORKS_WORKERS:
        with run_forked(job, chunks, jobs, before) as results:
            yield results
    else:
        with run_spawned(job, chunks, jobs, before) as results:
            yield results


@contextmanager
def run_forked(job: Job, chunks: List[Sequence[Any]], jobs: int, before: Before) -> Iterator[Results]:
    from vantrel_cli import forked

    workers = forked.Workers(
        jobs, len(chunks), lambda: _start_worker(job), lambda number: _work_plainly(chunks[number])
    )
    told: Set[str] = set()

    def reported(finished: Iterator[Tuple[int, Any]]) -> Iterator[Tuple[int, Any]]:
        for number, result in finished:
            if isinstance(result, forked.Lost):
                if result.reason not in told:
                    told.add(result.reason)
                    say_lost(result.reason)
                result = lost_chunk(job, chunks[number], before[number] if before else None, result.reason)
            yield number, result

    try:
        yield in_order(reported(workers.results()))
    except forked.NotStarted as failed:
        raise os_failure("cannot start a worker process", failed.error) from None
    except (KeyboardInterrupt, Terminated) as error:
        stop_workers(error, workers.pids())
        raise
    finally:
        workers.close()


@contextmanager
def run_spawned(job: Job, chunks: List[Sequence[Document]], jobs: int, before: Before) -> Iterator[Results]:
    # The executor, and its machinery, are imported only here.
    from concurrent.futures.process import BrokenProcessPool

    from vantrel_cli import workers

    # Held back while the workers start, as when they are forked, and while
    # multiprocessing starts its resource tracker, which then keeps SIGHUP
    # held back: it outlives a hang-up, to end with the command.
    # A spawned worker starts with SIGINT ignored, as it is here meanwhile,
    # so that a Ctrl+C as it starts ends it without a traceback of
    # KeyboardInterrupt; _start_worker gives it the disposition it should have.
    held = system.hold_ending_signals()
    interrupt = status.ignore_interrupts()
    try:
        pool = workers.Pool(jobs, _start_worker, (job,))
        futures = [pool.submit(_work, [tuple(document) for document in chunk]) for chunk in chunks]
    finally:
        status.restore(interrupt)
        system.release_signals(held)

    def results() -> Iterator[Any]:
        said = False
        for number, future in enumerate(futures):
            try:
                yield future.result()
            except BrokenProcessPool:
                # One worker ended, and the executor ended the others: each of
                # the chunks left is reported as the disk shows it.
                reason = workers.how_one_ended()
                if not said:
                    said = True
                    say_lost(reason)
                yield lost_chunk(job, chunks[number], before[number] if before else None, reason)

    # Whatever ends the with statement, the command goes on only once the
    # executor has ended (see workers.Pool): an ending signal, then or while
    # it waits for that, goes on to the workers first.
    try:
        try:
            yield results()
        except (KeyboardInterrupt, Terminated):
            raise
        except BaseException:
            pool.wait()
            raise
        pool.wait()
    except (KeyboardInterrupt, Terminated) as error:
        signum = stop_workers(error, workers.running())
        # The executor may start a worker as another ends: each gets the
        # signal too (one already stopping holds it back), until none is left.
        pool.cancel()
        workers.stop_all(signum)
        pool.wait()
        workers.release_semaphores()
        raise


def stop_workers(error: BaseException, pids: Sequence[int]) -> int:
    """An ending signal reached the command: pass it on to every worker,
    which has it once whether the process group had it too, and hold back
    any other until the workers are done and the command dies of this one."""
    system.hold_ending_signals_for_good()
    signum = error.signum if isinstance(error, Terminated) else signal.SIGINT
    for pid in pids:
        system.send(pid, signum)
    return signum


if TYPE_CHECKING:
    Numbered = TypeVar("Numbered")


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
