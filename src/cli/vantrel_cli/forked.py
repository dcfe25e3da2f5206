"""Worker processes forked from the command, where a process may fork without
exec (system.FORKS_WORKERS). Each inherits at the fork what the run works on,
so that a chunk is named by its number alone. The command hands each worker
numbers over a pipe of its own, a chunk ahead of the one it works on so that
none waits, and reads each finished chunk's result back over another pipe:
marshalled when it is made of plain values (it mostly is), pickled otherwise.

An ending signal stops a worker once, whether it came to the whole process
group or from the command, or both (see collection._work_on). A worker that
ends without finishing its chunks is lost: its chunks come out of results()
as Lost, for the command to report from the disk."""

from __future__ import annotations

import gc
import marshal
import os
import select

from vantrel_cli import system
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, Dict, Iterator, List, Literal, NoReturn, Optional, Tuple

HELD = 2  # chunks a worker holds: the one it works on, and the next
NUMBER = 4  # bytes of a chunk's number, and of a result's length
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


def how_it_ended(status: Optional[int]) -> str:
    """A worker's end in words, from its wait status."""
    if status is None:
        return "ended"
    if os.WIFSIGNALED(status):
        return ended_by(os.WTERMSIG(status))
    return f"exited with status {os.WEXITSTATUS(status)}" if os.WIFEXITED(status) else "ended"


def ended_by(signum: int) -> str:
    import signal

    try:
        name = signal.Signals(signum).name
    except ValueError:
        name = f"signal {signum}"
    # What the kernel's out-of-memory killer sends, as do kill -9 and a container's limit.
    return f"ended by {name} (out of memory?)" if signum == getattr(signal, "SIGKILL", None) else f"ended by {name}"


class NotStarted(Exception):
    """A worker could not be started: the system's reason is `error`."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error)
        self.error = error


class Worker:
    def __init__(self, pid: int, tasks: int, queued: int, results: int) -> None:
        self.pid = pid
        self.tasks = tasks  # the write end of its pipe of chunk numbers
        self.queued = queued  # the read end of that pipe, to take back what it has not begun
        self.results = results  # the read end of its pipe of results
        self.held: List[int] = []  # the chunks handed to it and not finished, in order
        self.unread = b""  # the part of a result read so far
        self.reaped = False

    def hand(self, number: int) -> None:
        self.held.append(number)
        os.write(self.tasks, number.to_bytes(NUMBER, ORDER))

    def finish(self) -> None:
        """Tell it that no more chunks will come: it ends after those it holds."""
        if self.tasks >= 0:
            # Marked closed first: a signal that unwinds the command just
            # after the close must not leave it to be closed again.
            tasks, self.tasks = self.tasks, -1
            os.close(tasks)

    def replies(self, data: bytes) -> Iterator[Tuple[int, bool, Any]]:
        """The whole results in what was read: (chunk, finished, result or exception)."""
        self.unread += data
        while len(self.unread) >= NUMBER:
            length = int.from_bytes(self.unread[:NUMBER], ORDER)
            if len(self.unread) < NUMBER + length:
                return
            reply = loads(self.unread[NUMBER : NUMBER + length])
            self.unread = self.unread[NUMBER + length :]
            if reply[0] in self.held:  # not a chunk's when its worker failed before or after one
                self.held.remove(reply[0])
            yield reply

    def reap(self) -> str:
        """Wait for it to end; how it ended, in words."""
        self.reaped = True
        try:
            _, status = os.waitpid(self.pid, 0)
        except ChildProcessError:  # reaped already: the command's caller ignores SIGCHLD
            return how_it_ended(None)
        return how_it_ended(status)


class Workers:
    """`jobs` forked workers: each runs `begin()` once, then `work(number)`
    for each chunk it is handed."""

    def __init__(self, jobs: int, chunks: int, begin: Callable[[], None], work: Callable[[int], Any]) -> None:
        self.jobs = min(jobs, chunks)
        self.chunks = chunks
        self.begin = begin
        self.work = work
        self.workers: Dict[int, Worker] = {}  # by the descriptor of its results
        self.handed = 0  # chunks 0 to handed - 1 are handed out

    def start(self) -> None:
        """Fork the workers, a chunk for each as it starts, then the next for each."""
        held = system.hold_ending_signals()
        # A worker never collects what the command made before the fork: its
        # collections would touch each of those objects, and so copy every
        # page that holds one (as gc.freeze's documentation says).
        gc.freeze()
        try:
            for _ in range(self.jobs):
                self.hand_out(self.fork(held), 1)
            for worker in list(self.workers.values()):
                self.hand_out(worker, HELD - 1)
        except OSError as error:
            raise NotStarted(error) from None
        finally:
            gc.unfreeze()
            system.release_signals(held)

    def fork(self, held: object) -> Worker:
        queued, tasks = os.pipe()
        try:
            results, replies = os.pipe()
        except OSError:
            close_all([queued, tasks])
            raise
        # The ends that belong to the command and to the other workers are
        # closed in the new worker, or one would never see the end of its pipe.
        others = [tasks, results] + [fd for w in self.workers.values() for fd in (w.tasks, w.queued, w.results)]
        try:
            pid = os.fork()
        except OSError:
            close_all([queued, tasks, results, replies])
            raise
        if pid == 0:
            serve(queued, replies, others, self.begin, self.work, held)
        os.close(replies)
        worker = self.workers[results] = Worker(pid, tasks, queued, results)
        return worker

    def hand_out(self, worker: Worker, count: int) -> None:
        for number in range(self.handed, min(self.handed + count, self.chunks)):
            worker.hand(number)
            self.handed += 1
        if self.handed == self.chunks:
            # None waits any more: each worker may end once it is done, while
            # the others work on, rather than all at the end.
            for each in self.workers.values():
                each.finish()

    def pids(self) -> List[int]:
        return [worker.pid for worker in self.workers.values()]

    def results(self) -> Iterator[Tuple[int, Any]]:
        """(number, result) of every chunk, as each is finished, from workers
        started here: Lost for each chunk of a worker that ended first, and
        for those not begun once none is left. An exception in a worker is
        raised here, its traceback as its cause; close() ends them, whatever
        happens."""
        self.start()
        poll = select.poll()
        for fd in self.workers:
            poll.register(fd, select.POLLIN)
        running = len(self.workers)
        finished = 0
        while finished < self.chunks:
            for fd, _ in poll.poll():
                worker = self.workers[fd]
                data = os.read(fd, 1 << 20)
                for number, done, result in worker.replies(data):
                    if not done:
                        error, traceback = result
                        error.__cause__ = RemoteTraceback(traceback)
                        raise error
                    self.hand_out(worker, 1)
                    finished += 1
                    yield number, result
                if data:
                    continue
                poll.unregister(fd)  # it ended
                running -= 1
                lost = worker.held
                if running == 0:
                    lost = lost + list(range(self.handed, self.chunks))
                    self.handed = self.chunks
                if lost:
                    worker.held = []
                    reason = worker.reap()
                    for number in lost:
                        finished += 1
                        yield number, Lost(reason)

    def close(self) -> None:
        """Takes back the chunks not begun, lets each worker finish the one it
        works on, and waits for all of them to end."""
        for worker in self.workers.values():
            os.set_blocking(worker.queued, False)
            try:
                while os.read(worker.queued, 1 << 16):
                    pass
            except BlockingIOError:
                pass
            os.close(worker.queued)
            worker.finish()
        for worker in self.workers.values():
            while os.read(worker.results, 1 << 20):
                pass
            os.close(worker.results)
        for worker in self.workers.values():
            if worker.reaped:
                continue
            try:
                os.waitpid(worker.pid, 0)
            except ChildProcessError:
                pass  # reaped already: the command's caller ignores SIGCHLD
        self.workers = {}


def close_all(fds: List[int]) -> None:
    for fd in fds:
        os.close(fd)


def serve(
    tasks: int, results: int, others: List[int], begin: Callable[[], None], work: Callable[[int], Any], held: object
) -> NoReturn:
    """A worker's life, which ends here and never returns into the command.
    What it raises, in its start or while it sends, reaches the command with
    its traceback before the worker ends."""
    status = 1
    number: Optional[int] = -1
    try:
        close_all([fd for fd in others if fd >= 0])
        begin()
        system.release_signals(held)
        while True:
            number = read_number(tasks)
            if number is None:
                break
            try:
                reply = (number, True, work(number))
            except Exception as error:  # raised again in the command
                reply = (number, False, (error, format_exception()))
            send(results, reply)
        status = 0
    except BaseException as error:
        try:
            send(results, (-1 if number is None else number, False, (error, format_exception())))
        except BaseException:
            pass
    finally:
        os._exit(status)


def format_exception() -> str:
    import traceback

    return traceback.format_exc()


def read_number(fd: int) -> Optional[int]:
    data = b""
    while len(data) < NUMBER:
        more = os.read(fd, NUMBER - len(data))
        if not more:
            return None
        data += more
    return int.from_bytes(data, ORDER)


MARSHALLED = b"m"
PICKLED = b"p"


def dumps(reply: Tuple[int, bool, Any]) -> bytes:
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


def send(fd: int, reply: Tuple[int, bool, Any]) -> None:
    message = dumps(reply)
    data = memoryview(len(message).to_bytes(NUMBER, ORDER) + message)
    while data:
        try:
            data = data[os.write(fd, data) :]
        except InterruptedError:
            continue
