"""A run's worker processes, started one of two ways and worked with one way.

A starter makes them: forked, where a process may fork without exec
(system.FORKS_WORKERS; see forked), or spawned through multiprocessing's
spawn context (see spawned), as on macOS and Windows. Each worker has what
the run works on from its start (inherited at the fork, or handed to it as
it is spawned), so that a chunk is named by its number alone. From there
on the two are the same: the command hands each worker numbers, a chunk
ahead of the one it works on so that none waits, and reads each finished
chunk's result back, marshalled when it is made of plain values (it mostly
is), pickled otherwise; an exception raised in a worker comes back with its
traceback. Once the command stops them (close), no worker begins another
chunk.

An ending signal stops a worker once, whether it came to the whole process
group or from the command, or both (see tasks.results_in_worker). A worker
that ends without finishing its chunks is lost: its chunks come out of
results() as Lost, for the command to report from the disk; so is one whose
pipes fail, the command's call on them or its own (see Worker)."""

from __future__ import annotations

import marshal
import os

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, ContextManager, Iterator, List, Literal, NoReturn, Optional, Protocol, Tuple

    Reply = Tuple[int, bool, Any]  # (chunk, finished, its result or (exception, traceback))

    class Starter(Protocol):
        """How workers are started, and how the command waits on them."""

        def starting(self, begin: Callable[[], None], work: Callable[[int], Any]) -> ContextManager[None]:
            """Around the starts: what every worker begins with, and runs."""

        def start(self, others: List[Any]) -> Any:
            """A new worker (a Worker), started; raises OSError if it cannot be."""

        def ready(self, workers: List[Any]) -> List[Any]:
            """The workers with something to read, or that ended, once there is one."""

        def stop(self) -> None:
            """No worker begins another chunk."""


HELD = 2  # chunks a worker holds: the one it works on, and the next
NUMBER = 4  # bytes of a chunk's number (and of a reply's length, when forked)
ORDER: Literal["little"] = "little"


class Lost:
    """In place of a chunk's result: the worker that held it ended first,
    how it ended said in `reason` ("ended by SIGKILL (out of memory?)")."""

    def __init__(self, reason: str) -> None:
        self.reason = reason


class RemoteTraceback(Exception):
    """The traceback of an exception raised in a worker, as its cause."""

    def __str__(self) -> str:
        return "\n\n" + str(self.args[0]).rstrip("\n") + "\n\n(raised in a worker process)"


class NotStarted(Exception):
    """A worker could not be started: the system's reason is `error`."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error)
        self.error = error


def ended_by(signum: int) -> str:
    import signal

    try:
        name = signal.Signals(signum).name
    except ValueError:
        name = f"signal {signum}"
    # What the kernel's out-of-memory killer sends, as do kill -9 and a container's limit.
    return f"ended by {name} (out of memory?)" if signum == getattr(signal, "SIGKILL", None) else f"ended by {name}"


def exited(code: Optional[int]) -> str:
    """A worker's end in words, from its exit code as multiprocessing gives
    it: the signal's number negated where a signal ended it; None if unknown."""
    if code is None:
        return "ended"
    return ended_by(-code) if code < 0 else f"exited with status {code}"


class Worker:
    """A worker as the command sees it; its starter's kind of Worker says
    how the numbers and replies move.

    Where a call on its pipes fails, the command cuts it off: it is handed
    no more chunks, and what it sends is read no more once a read failed.
    It ends at its next call on them (the end of its numbers, or a reply
    that cannot be written), and what it held comes out as Lost once it has
    ended, so that nothing it writes comes after its documents are reported."""

    def __init__(self, pid: int) -> None:
        self.pid = pid
        self.held: List[int] = []  # the chunks handed to it and not finished, in order
        self.reaped = False
        self.cut_off: Optional[str] = None  # why, in words, once the command has cut it off

    def hand(self, number: int) -> None:
        self.held.append(number)
        try:
            self.send_number(number)
        except OSError as error:
            # It ended (EPIPE), or the number did not reach it whole, if at all.
            self.cut(error)

    def receive(self) -> Optional[List[Reply]]:
        """The whole replies read now, or None once it has ended or is cut off."""
        try:
            return self.read_replies()
        except OSError as error:
            self.cut(error)
            self.close_replies()
            return None

    def cut(self, error: OSError) -> None:
        if self.cut_off is None:
            self.cut_off = f"lost its pipe ({error.strerror or error})"
        self.finish()

    def reap(self) -> str:
        """Wait for it to end; how it ended, in words: a signal that ended
        it, else why the command cut it off, if it did."""
        code = self.wait()
        # Reaped once it has ended: a signal that unwinds the command while
        # it waits is still passed on to it (run.stop_workers).
        self.reaped = True
        if self.cut_off is not None and (code is None or code >= 0):
            return self.cut_off
        return exited(code)

    def send_number(self, number: int) -> None:
        raise NotImplementedError

    def finish(self) -> None:
        """Tell it that no more chunks will come: it ends after those it holds."""
        raise NotImplementedError

    def read_replies(self) -> Optional[List[Reply]]:
        """The whole replies read now, or None once it has ended."""
        raise NotImplementedError

    def close_replies(self) -> None:
        raise NotImplementedError

    def drain(self) -> None:
        """Read and drop what it sends until it ends."""
        raise NotImplementedError

    def wait(self) -> Optional[int]:
        """Wait for it to end; its exit code as multiprocessing gives it, None if unknown."""
        raise NotImplementedError


class Workers:
    """`jobs` workers: each runs `begin()` once, then `work(number)` for each
    chunk it is handed. Spawned, both must pickle (see spawned)."""

    def __init__(
        self,
        jobs: int,
        chunks: int,
        begin: Callable[[], None],
        work: Callable[[int], Any],
        starter: Optional[Starter] = None,
    ) -> None:
        self.jobs = min(jobs, chunks)
        self.chunks = chunks
        self.begin = begin
        self.work = work
        self.starter = starter if starter is not None else default_starter()
        self.workers: List[Worker] = []
        self.handed = 0  # chunks 0 to handed - 1 are handed out

    def start(self) -> None:
        """Start the workers, a chunk for each as it starts, then the next for each."""
        try:
            with self.starter.starting(self.begin, self.work):
                for _ in range(self.jobs):
                    worker = self.starter.start(self.workers)
                    self.workers.append(worker)
                    self.hand_out(worker, 1)
                for worker in self.workers:
                    self.hand_out(worker, HELD - 1)
        except OSError as error:
            raise NotStarted(error) from None

    def hand_out(self, worker: Worker, count: int) -> None:
        for number in range(self.handed, min(self.handed + count, self.chunks)):
            if worker.cut_off is not None:
                break  # the others take the rest
            worker.hand(number)
            self.handed += 1
        if self.handed == self.chunks:
            # None waits any more: each worker may end once it is done, while
            # the others work on, rather than all at the end.
            for each in self.workers:
                each.finish()

    def top_up(self, worker: Worker) -> None:
        """More chunks for a worker that finished one: as many as it holds at
        most, so that it never waits between two, while there are chunks for
        every worker; from then on one at a time, to whichever is free, so
        that none of the last waits behind a slow worker's other chunk."""
        held = HELD if self.chunks - self.handed >= len(self.workers) else 1
        self.hand_out(worker, held - len(worker.held))

    def pids(self) -> List[int]:
        """The process ids of the workers not yet reaped."""
        return [worker.pid for worker in self.workers if not worker.reaped]

    def results(self) -> Iterator[Tuple[int, Any]]:
        """(number, result) of every chunk, as each is finished, from workers
        started here: Lost for each chunk of a worker that ended first, and
        for those not begun once none is left. An exception in a worker is
        raised here, its traceback as its cause; close() ends them, whatever
        happens."""
        self.start()
        running = list(self.workers)
        finished = 0
        while finished < self.chunks:
            for worker in self.starter.ready(running):
                replies = worker.receive()
                for number, done, result in replies or ():
                    if number in worker.held:  # not a chunk's when its worker failed before or after one
                        worker.held.remove(number)
                    if not done:
                        error, traceback = result
                        error.__cause__ = RemoteTraceback(traceback)
                        raise error
                    self.top_up(worker)
                    finished += 1
                    yield number, result
                if replies is not None:
                    continue
                running.remove(worker)  # it ended
                lost = worker.held
                if not running:
                    lost = lost + list(range(self.handed, self.chunks))
                    self.handed = self.chunks
                if lost:
                    worker.held = []
                    reason = worker.reap()
                    for number in lost:
                        finished += 1
                        yield number, Lost(reason)

    def close(self) -> None:
        """Lets each worker finish the chunk it works on and begin no other,
        and waits for all of them to end."""
        self.starter.stop()
        for worker in self.workers:
            worker.finish()
        for worker in self.workers:
            worker.drain()
        for worker in self.workers:
            if not worker.reaped:
                worker.reap()
        self.workers = []


def default_starter() -> Starter:
    if system.FORKS_WORKERS:
        from vantrel_cli.forked import ForkStarter

        return ForkStarter()
    from vantrel_cli.spawned import SpawnStarter

    return SpawnStarter()


class PipeFailed(Exception):
    """In a worker: a call on its pipes to the command failed, and nothing
    more can pass on them."""


class WorkerEnd:
    """The worker's side of what passes between it and the command; a call
    on its pipes that fails raises PipeFailed."""

    def next_number(self) -> Optional[int]:
        """The number of the next chunk; None when no more will come."""
        raise NotImplementedError

    def stopped(self) -> bool:
        """Whether the command has stopped the workers (Workers.close)."""
        raise NotImplementedError

    def send(self, message: bytes) -> None:
        raise NotImplementedError


def serve(end: WorkerEnd, prepare: Callable[[], Tuple[Callable[[], None], Callable[[int], Any]]]) -> NoReturn:
    """A worker's life, which ends here and never returns into the command.
    prepare() gives what it begins with and what it works with. What it
    raises, in its start or while it sends, reaches the command with its
    traceback before the worker ends; where its pipes fail, nothing more
    can, and it ends with status 1, the command taking what it held as lost
    (a reply after one half written would be read as its rest)."""
    status = 1
    number: Optional[int] = -1
    try:
        begin, work = prepare()
        begin()
        while True:
            number = end.next_number()
            if number is None or end.stopped():
                break
            try:
                reply = (number, True, work(number))
            except Exception as error:  # raised again in the command
                reply = (number, False, (error, format_exception()))
            end.send(dumps(reply))
        status = 0
    except PipeFailed:
        pass
    except BaseException as error:
        try:
            end.send(dumps((-1 if number is None else number, False, (error, format_exception()))))
        except BaseException:
            pass
    finally:
        os._exit(status)


def format_exception() -> str:
    import traceback

    return traceback.format_exc()


MARSHALLED = b"m"
PICKLED = b"p"


def dumps(reply: Reply) -> bytes:
    """The reply as bytes: marshal, of the same interpreter on both sides, is
    several times faster than pickle and needs no import; pickle takes what
    marshal cannot, such as an exception."""
    try:
        return MARSHALLED + marshal.dumps(reply)
    except ValueError:
        pass
    import pickle

    try:
        return PICKLED + pickle.dumps(reply, pickle.HIGHEST_PROTOCOL)
    except Exception as error:  # an exception that does not pickle, said in words
        raised, traceback = reply[2] if not reply[1] else (reply[2], "")
        failure = RuntimeError(f"a worker's result cannot be passed on: {raised!r}: {error}")
        return PICKLED + pickle.dumps((reply[0], False, (failure, traceback)), pickle.HIGHEST_PROTOCOL)


def loads(message: bytes) -> Any:
    if message[:1] == MARSHALLED:
        return marshal.loads(message[1:])
    import pickle

    return pickle.loads(message[1:])
