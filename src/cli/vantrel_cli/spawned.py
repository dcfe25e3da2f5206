"""Workers spawned through multiprocessing's spawn context (see pool), where
the command forks none: macOS, Windows, and Linux when the tests ask
(VANTREL_TEST_SPAWNED_WORKERS=1). Each new interpreter is handed, pickled
once for all of them, what every worker begins with and works with, the
run's chunks among it; it is then named chunks by number, as a forked worker
is. Each has a connection of chunk numbers and one of replies, and all watch
one connection that the command holds open while they may begin chunks."""

from __future__ import annotations

import os
from contextlib import contextmanager

from vantrel_cli import status, system
from vantrel_cli.pool import NUMBER, ORDER, PipeFailed, Worker, WorkerEnd, loads, serve
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, Callable, Iterator, List, Optional

    from vantrel_cli.pool import Reply


class SpawnedWorker(Worker):
    def __init__(self, process: Any, numbers: Any, replies: Any) -> None:
        super().__init__(process.pid)
        self.process = process
        self.numbers = numbers  # the connection its chunk numbers are sent on
        self.replies = replies  # the connection its replies come on

    def send_number(self, number: int) -> None:
        system.send_message(self.numbers, number.to_bytes(NUMBER, ORDER))

    def finish(self) -> None:
        self.numbers.close()

    def read_replies(self) -> Optional[List[Reply]]:
        try:
            return [loads(system.receive_message(self.replies))]
        except EOFError:
            return None

    def close_replies(self) -> None:
        self.replies.close()

    def drain(self) -> None:
        while not self.replies.closed and self.receive() is not None:
            pass
        self.replies.close()

    def wait(self) -> Optional[int]:
        self.process.join()
        return self.process.exitcode  # type: ignore[no-any-return]


class SpawnStarter:
    def __init__(self) -> None:
        self.context: Any = None
        self.payload = b""
        self.watched: Any = None  # the workers' end of the connection they watch
        self.going_on: Any = None  # the command's end, open while they may begin chunks

    @contextmanager
    def starting(self, begin: Callable[[], None], work: Callable[[int], Any]) -> Iterator[None]:
        import multiprocessing
        import pickle

        # Held back while the workers start, as when they are forked. A
        # spawned worker starts with SIGINT ignored, as it is here meanwhile,
        # so that a Ctrl+C as it starts ends it without a traceback of
        # KeyboardInterrupt; tasks.start_worker gives it the disposition it
        # should have.
        held = system.hold_ending_signals()
        interrupt = status.ignore_interrupts()
        try:
            self.context = multiprocessing.get_context("spawn")
            if os.name == "posix":
                # Started now rather than by the first worker's start: starting
                # it lets SIGINT and SIGTERM through in this thread, whatever
                # they were, and it keeps SIGHUP held back, to end with the
                # command rather than at a hang-up.
                from multiprocessing import resource_tracker

                resource_tracker.ensure_running()
                system.hold_ending_signals()
            self.payload = pickle.dumps((begin, work), pickle.HIGHEST_PROTOCOL)
            self.watched, self.going_on = self.context.Pipe(duplex=False)
            yield
        finally:
            if self.watched is not None:
                self.watched.close()
            status.restore(interrupt)
            system.release_signals(held)

    def start(self, others: List[Any]) -> SpawnedWorker:
        context = self.context
        numbers_read, numbers = context.Pipe(duplex=False)
        replies, replies_written = context.Pipe(duplex=False)
        try:
            process = context.Process(
                target=serve_spawned,
                args=(numbers_read, replies_written, self.watched, self.payload),
                name="vantrel worker",
            )
            process.start()
        except BaseException:
            for connection in (numbers_read, numbers, replies, replies_written):
                connection.close()
            raise
        # Its ends are its own now: the command keeps only its own.
        numbers_read.close()
        replies_written.close()
        return SpawnedWorker(process, numbers, replies)

    def ready(self, workers: List[Any]) -> List[Any]:
        from multiprocessing.connection import wait

        by_connection = {worker.replies: worker for worker in workers}
        return [by_connection[connection] for connection in wait(list(by_connection))]

    def stop(self) -> None:
        if self.going_on is not None:
            self.going_on.close()


class SpawnedEnd(WorkerEnd):
    def __init__(self, numbers: Any, replies: Any, watched: Any) -> None:
        self.numbers = numbers
        self.replies = replies
        self.watched = watched

    def next_number(self) -> Optional[int]:
        try:
            return int.from_bytes(system.receive_message(self.numbers), ORDER)
        except EOFError:
            return None
        except OSError as error:  # a message cut short among them
            raise PipeFailed from error

    def stopped(self) -> bool:
        # Ready only at its end (or broken, on Windows): the command sends nothing on it.
        try:
            return bool(self.watched.poll(0))
        except OSError:
            return True

    def send(self, message: bytes) -> None:
        try:
            system.send_message(self.replies, message)
        except OSError as error:
            raise PipeFailed from error


def serve_spawned(numbers: Any, replies: Any, watched: Any, payload: bytes) -> None:
    """A spawned worker's life (see pool.serve)."""
    import pickle

    serve(SpawnedEnd(numbers, replies, watched), lambda: pickle.loads(payload))
