"""A progress display on standard error, when it is a terminal and the work
takes more than a moment: tqdm's, from the command's optional dependency
(`pip install vantrel[cli]`), or a plain line of counts without it."""

from __future__ import annotations

import os
import sys
import time
from contextlib import contextmanager
from typing import Any, Iterator, Optional

from vantrel_cli.streams import stderr_is_terminal, stdout_is_terminal

DELAY = 0.5  # seconds before anything is shown
INTERVAL = 0.1  # seconds between redraws


class Progress:
    """Counts finished documents; shows nothing by default."""

    def advance(self) -> None:
        pass

    @contextmanager
    def aside(self) -> Iterator[None]:
        """Around a write to standard output, when it shares the terminal."""
        yield

    def close(self) -> None:
        pass


class PlainProgress(Progress):
    def __init__(self, total: int) -> None:
        self.total = total
        self.done = 0
        self.started = time.monotonic()
        self.drawn_at: Optional[float] = None

    def advance(self) -> None:
        self.done += 1
        now = time.monotonic()
        if now - self.started < DELAY:
            return
        if self.drawn_at is None or now - self.drawn_at >= INTERVAL or self.done == self.total:
            self.draw(now)

    def draw(self, now: float) -> None:
        percent = 100 * self.done // max(self.total, 1)
        line = f"\rvantrel: {self.done}/{self.total} documents ({percent}%)\x1b[K"
        self.write(line)
        self.drawn_at = now

    def erase(self) -> None:
        if self.drawn_at is not None:
            self.write("\r\x1b[K")

    @staticmethod
    def write(text: str) -> None:
        try:
            os.write(2, text.encode())
        except OSError:
            pass

    @contextmanager
    def aside(self) -> Iterator[None]:
        self.erase()
        try:
            yield
        finally:
            if self.drawn_at is not None:
                self.draw(time.monotonic())

    def close(self) -> None:
        self.erase()


class TqdmProgress(Progress):
    def __init__(self, tqdm: Any, total: int) -> None:
        tqdm.monitor_interval = 0  # no monitor thread beside the worker processes
        self.tqdm = tqdm
        # A terminal that reports no size (some pseudo-terminals) gets 80 columns.
        sized = terminal_columns() > 0
        self.bar = tqdm(
            total=total,
            file=sys.stderr,
            delay=DELAY,
            mininterval=INTERVAL,
            unit="doc",
            desc="vantrel",
            leave=False,
            dynamic_ncols=sized,
            ncols=None if sized else 80,
        )

    def advance(self) -> None:
        self.bar.update()

    @contextmanager
    def aside(self) -> Iterator[None]:
        with self.tqdm.external_write_mode(file=sys.stdout):
            yield

    def close(self) -> None:
        self.bar.close()


def terminal_columns() -> int:
    try:
        return os.get_terminal_size(2).columns
    except OSError:
        return 0


def progress_for(total: int) -> Progress:
    if sys.stderr is None or not stderr_is_terminal():
        return Progress()
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError:
        return PlainProgress(total)
    return TqdmProgress(tqdm, total)


def shares_terminal() -> bool:
    return stdout_is_terminal() and stderr_is_terminal()
