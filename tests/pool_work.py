"""What the pool's tests (test_cli_pool.py) hand to its workers: functions
of a module, which a spawned worker unpickles by their names."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path


class Unpicklable(Exception):
    def __init__(self) -> None:
        super().__init__("held")
        self.held = lambda: None  # a lambda does not pickle


def begin() -> None:
    pass


def begin_and_fail() -> None:
    raise LookupError("no start")


def returned(number: int):
    """Plain values of every kind that marshal takes."""
    return ("text", number, (b"bytes", None, 2.5), [{"key": True}])


FAILURES = {"lookup": lambda: LookupError("chunk 2"), "unpicklable": Unpicklable}


def failing_at_2(failure: str, number: int):
    if number == 2 and failure:
        raise FAILURES[failure]()
    return returned(number)


def killed_at(fatal: int, number: int):
    if number == fatal:
        os.kill(os.getpid(), signal.SIGKILL)
    return returned(number)


def noted(folder: str, number: int) -> int:
    """Notes that the chunk was begun; every chunk but the first takes a while."""
    Path(folder, str(number)).touch()
    if number:
        time.sleep(0.5)
    return number
