"""Workers forked from the command (see pool), where a process may fork
without exec (system.FORKS_WORKERS): each inherits at the fork what the run
works on. Each has a pipe of chunk numbers and a pipe of replies, each
reply its length and then its bytes, and all share one pipe that the
command holds open while they may begin chunks: once it is closed, each
worker sees its end before the next chunk, and begins no other."""

from __future__ import annotations

import gc
import os
import select
from contextlib import contextmanager

from vantrel_cli import system
from vantrel_cli.pool import NUMBER, ORDER, PipeFailed, Worker, WorkerEnd, loads, serve
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, Iterator, List, Optional

    from vantrel_cli.pool import Reply


class ForkedWorker(Worker):
    def __init__(self, pid: int, numbers: int, replies: int) -> None:
        super().__init__(pid)
        self.numbers = numbers  # the write end of its pipe of chunk numbers
        self.replies = replies  # the read end of its pipe of replies
        self.unread = b""  # the part of a reply read so far

    def send_number(self, number: int) -> None:
        # Fewer bytes than a pipe takes at once (PIPE_BUF): written whole or
        # not at all, and the pipe never holds more than a few numbers.
        system.write_pipe(self.numbers, number.to_bytes(NUMBER, ORDER))

    def finish(self) -> None:
        if self.numbers >= 0:
            # Marked closed first: a signal that unwinds the command just
            # after the close must not leave it to be closed again.
            numbers, self.numbers = self.numbers, -1
            os.close(numbers)

    def read_replies(self) -> Optional[List[Reply]]:
        data = system.read_pipe(self.replies, 1 << 20)
        if not data:
            return None
        self.unread += data
        replies = []
        while len(self.unread) >= NUMBER:
            length = int.from_bytes(self.unread[:NUMBER], ORDER)
            if len(self.unread) < NUMBER + length:
                break
            replies.append(loads(self.unread[NUMBER : NUMBER + length]))
            self.unread = self.unread[NUMBER + length :]
        return replies

    def close_replies(self) -> None:
        if self.replies >= 0:
            replies, self.replies = self.replies, -1
            os.close(replies)

    def drain(self) -> None:
        try:
            while self.replies >= 0 and system.read_pipe(self.replies, 1 << 20):
                pass
        except OSError:
            pass  # a reply it still sends fails, and it ends all the same
        self.close_replies()

    def wait(self) -> Optional[int]:
        try:
            _, status = os.waitpid(self.pid, 0)
        except ChildProcessError:  # reaped already: the command's caller ignores SIGCHLD
            return None
        return os.waitstatus_to_exitcode(status)


class ForkStarter:
    def __init__(self) -> None:
        self.going_on = -1  # the command's end of the pipe the workers watch, while they may begin chunks
        self.watched = -1  # the workers' end of it
        self.begin: Callable[[], None] = lambda: None
        self.work: Callable[[int], Any] = lambda number: None
        self.held: object = None

    @contextmanager
    def starting(self, begin: Callable[[], None], work: Callable[[int], Any]) -> Iterator[None]:
        self.begin, self.work = begin, work
        self.held = system.hold_ending_signals()
        # A worker never collects what the command made before the fork: its
        # collections would touch each of those objects, and so copy every
        # page that holds one (as gc.freeze's documentation says).
        gc.freeze()
        try:
            self.watched, self.going_on = os.pipe()
            yield
        finally:
            gc.unfreeze()
            if self.watched >= 0:
                watched, self.watched = self.watched, -1
                os.close(watched)
            system.release_signals(self.held)

    def start(self, others: List[Any]) -> ForkedWorker:
        numbers_read, numbers = os.pipe()
        try:
            replies, replies_written = os.pipe()
        except OSError:
            close_all([numbers_read, numbers])
            raise
        # The ends that belong to the command and to the other workers are
        # closed in the new worker, or one would never see the end of its pipe.
        theirs = [numbers, replies, self.going_on] + [fd for w in others for fd in (w.numbers, w.replies)]
        try:
            pid = os.fork()
        except OSError:
            close_all([numbers_read, numbers, replies, replies_written])
            raise
        if pid == 0:
            end = ForkedEnd(numbers_read, replies_written, self.watched)
            serve(end, lambda: self.prepared(theirs))
        os.close(numbers_read)
        os.close(replies_written)
        return ForkedWorker(pid, numbers, replies)

    def prepared(self, theirs: List[int]) -> Any:
        """In a new worker: what it begins with, once it holds none of the others' ends."""
        close_all([fd for fd in theirs if fd >= 0])
        held = self.held

        def begin() -> None:
            self.begin()
            system.release_signals(held)

        return begin, self.work

    def ready(self, workers: List[Any]) -> List[Any]:
        poll = select.poll()
        by_fd = {}
        for worker in workers:
            poll.register(worker.replies, select.POLLIN)
            by_fd[worker.replies] = worker
        return [by_fd[fd] for fd, _ in poll.poll()]

    def stop(self) -> None:
        if self.going_on >= 0:
            going_on, self.going_on = self.going_on, -1
            os.close(going_on)


class ForkedEnd(WorkerEnd):
    def __init__(self, numbers: int, replies: int, watched: int) -> None:
        self.numbers = numbers
        self.replies = replies
        self.watched = watched

    def next_number(self) -> Optional[int]:
        data = b""
        while len(data) < NUMBER:
            try:
                more = system.read_pipe(self.numbers, NUMBER - len(data))
            except OSError as error:
                raise PipeFailed from error
            if not more:
                return None
            data += more
        return int.from_bytes(data, ORDER)

    def stopped(self) -> bool:
        # Readable only at its end: the command writes nothing into it.
        poll = select.poll()
        poll.register(self.watched, select.POLLIN)
        return bool(poll.poll(0))

    def send(self, message: bytes) -> None:
        # os.write retries itself after a signal whose handler returns (PEP
        # 475); one that raises stops the worker, its reply unfinished, and
        # the command takes its chunks as lost.
        try:
            system.write_pipe(self.replies, len(message).to_bytes(NUMBER, ORDER) + message)
        except OSError as error:
            raise PipeFailed from error


def close_all(fds: List[int]) -> None:
    for fd in fds:
        os.close(fd)
