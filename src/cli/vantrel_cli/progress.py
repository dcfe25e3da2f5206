"""What a run over many documents puts on the terminal: each document's lines
and, when standard error is a terminal and the work takes more than a moment, a
progress display on the terminal's last line: tqdm's bar, from the command's
optional dependency (`pip install vantrel[cli]`), or a plain line of counts.

The display and the lines never take turns: the lines are gathered and written
above it, ten times a second at most, each time in one write with the display
drawn again after them, as cargo does. The estimate of the time left is made
from the documents finished since the first one, never from the workers' start.
"""

from __future__ import annotations

import os
import sys
import time

from vantrel_cli.records import TYPE_CHECKING
from vantrel_cli.streams import stderr_is_terminal, stdout_is_terminal, tell, write_stdout

if TYPE_CHECKING:
    from typing import Any, List, Optional, Sequence, Tuple

DELAY = 0.5  # seconds before the display shows
INTERVAL = 0.1  # seconds between redraws
ESTIMATE_AFTER = 1.0  # seconds of finished documents before the time left is guessed


class NoProgress:
    """Writes each document's lines at once; shows no progress."""

    def show(self, count: int, text: str, warnings: Sequence[str]) -> None:
        """The warnings of count documents on standard error and their lines
        (text) on standard output; then they count as done."""
        for warning in warnings:
            tell(warning)
        if text:
            write_stdout(text.encode("utf-8", "surrogateescape"))

    def close(self) -> None:
        pass


class ProgressDisplay(NoProgress):
    """The lines of the documents above a display of the progress that stays
    at the bottom, drawn by each kind of display."""

    def __init__(self, total: int) -> None:
        self.total = total
        self.done = 0
        self.started = time.monotonic()
        self.first: Optional[float] = None  # when the first document was done
        self.flushed = 0.0
        self.together = stdout_is_terminal()  # standard output shares the terminal
        self.waiting: List[Tuple[int, str]] = []  # (file descriptor, text) not yet written

    def show(self, count: int, text: str, warnings: Sequence[str]) -> None:
        now = time.monotonic()
        if self.first is None:
            self.first = now
        self.done += count
        self.waiting += [(2, warning + "\n") for warning in warnings]
        if text:
            if self.together:
                self.waiting.append((1, text))
            else:  # a file or a pipe: nothing to share with the display
                write_stdout(text.encode("utf-8", "surrogateescape"))
        if now - self.flushed >= INTERVAL or self.done == self.total:
            self.flush(now)

    def flush(self, now: float) -> None:
        self.flushed = now
        lines, self.waiting = self.waiting, []
        visible = now - self.started >= DELAY
        self.write_above(lines, visible)

    def write_above(self, lines: List[Tuple[int, str]], visible: bool) -> None:
        raise NotImplementedError

    def estimate(self, now: float) -> str:
        """The time left, once enough is done to say: "about 12 s left"."""
        if self.first is None or now - self.first < ESTIMATE_AFTER or self.done < 2:
            return ""
        rate = (self.done - 1) / (now - self.first)
        return f"about {duration((self.total - self.done) / rate)} left"

    def close(self) -> None:
        self.write_above(self.waiting, False)
        self.waiting = []


def write_lines(lines: List[Tuple[int, str]], before: str = "") -> None:
    """The lines in order, those for one descriptor together in one write;
    `before` (what erases the display) goes first, on standard error."""
    runs: List[Tuple[int, str]] = [(2, before)] if before else []
    for fd, text in lines:
        if runs and runs[-1][0] == fd:
            runs[-1] = (fd, runs[-1][1] + text)
        else:
            runs.append((fd, text))
    for fd, text in runs:
        if fd == 1:
            write_stdout(text.encode("utf-8", "surrogateescape"))
        else:
            write_stderr(text)


def write_stderr(text: str) -> None:
    try:
        os.write(2, text.encode("utf-8", "surrogateescape"))
    except OSError:
        pass


def duration(seconds: float) -> str:
    if seconds < 60:
        return f"{max(1, round(seconds))} s"
    minutes = round(seconds / 60)
    return f"{minutes} min" if minutes < 60 else f"{minutes // 60} h {minutes % 60} min"


class PlainProgress(ProgressDisplay):
    def __init__(self, total: int) -> None:
        super().__init__(total)
        self.drawn = False

    def line(self, now: float) -> str:
        percent = 100 * self.done // max(self.total, 1)
        text = f"vantrel: {self.done:,}/{self.total:,} documents ({percent}%)"
        left = self.estimate(now)
        if left:
            text += f", {left}"
        columns = terminal_columns() or 80
        return "\r" + text[: columns - 1] + "\x1b[K"

    def write_above(self, lines: List[Tuple[int, str]], visible: bool) -> None:
        erase = "\r\x1b[K" if self.drawn and lines else ""
        write_lines(lines, erase)
        if visible:
            write_stderr(self.line(time.monotonic()))
            self.drawn = True
        elif self.drawn:
            write_stderr("" if erase else "\r\x1b[K")
            self.drawn = False


class TqdmProgress(ProgressDisplay):
    def __init__(self, tqdm: Any, total: int) -> None:
        super().__init__(total)
        tqdm.monitor_interval = 0  # no monitor thread beside the worker processes
        self.tqdm = tqdm
        sized = terminal_columns() > 0  # a terminal that reports no size gets 80 columns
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
            # The time left is this display's own estimate, not tqdm's, which
            # counts from the workers' start and first reads hours.
            bar_format="{desc}: {percentage:3.0f}%|{bar}| {n_fmt}/{total_fmt} [{elapsed}{postfix}]",
        )

    def show(self, count: int, text: str, warnings: Sequence[str]) -> None:
        super().show(count, text, warnings)
        self.bar.set_postfix_str(self.estimate(time.monotonic()), refresh=False)
        self.bar.update(count)

    def write_above(self, lines: List[Tuple[int, str]], visible: bool) -> None:
        if not lines:
            return
        with self.tqdm.external_write_mode(file=sys.stderr):
            write_lines(lines)

    def close(self) -> None:
        super().close()
        self.bar.close()


def terminal_columns() -> int:
    try:
        return os.get_terminal_size(2).columns
    except OSError:
        return 0


def shows_progress() -> bool:
    """Whether a run shows its progress: when standard error is a terminal,
    also with --quiet, which leaves out the lines of the documents done, not
    the display (2>/dev/null leaves it out too)."""
    return sys.stderr is not None and stderr_is_terminal()


def progress_display(total: int) -> ProgressDisplay:
    """The display of a run that shows its progress (shows_progress): tqdm's,
    where it is installed."""
    try:
        from tqdm import tqdm  # type: ignore[import-untyped, import-not-found, unused-ignore]
    except ImportError:
        return PlainProgress(total)
    return TqdmProgress(tqdm, total)
