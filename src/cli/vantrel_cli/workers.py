"""The worker processes of a run, known by their handles: the executor starts
them through this context, which keeps each process it starts, so that a
signal can be passed on to every worker without asking the executor for them."""

from __future__ import annotations

import multiprocessing

from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Any, List

_base: Any = multiprocessing.get_context()
_started: List[Any] = []  # in the command's process, every worker it started


class Process(_base.Process):  # type: ignore[misc]
    def start(self) -> None:
        super().start()
        _started.append(self)


class Context(type(_base)):  # type: ignore[misc]
    Process = Process


context = Context()


def running() -> List[int]:
    """The process ids of the workers still running."""
    return [process.pid for process in list(_started) if process.pid is not None and process.is_alive()]
