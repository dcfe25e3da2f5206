"""The `vantrel` program: main(), and then an end without the interpreter's
teardown once nothing is left to do."""

from __future__ import annotations

import atexit
import os
import sys

from vantrel_cli.command import main
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import NoReturn


def run_program() -> NoReturn:
    leave(main())


def leave(status: int) -> NoReturn:
    """Exits with status as sys.exit would, without tearing the interpreter
    down: a run's output is written by then, and the teardown would free
    every module and object one by one. After the workers' forks each page it
    writes to is first copied or faulted in again, so that it costs a run over
    a tree of small documents a tenth of its time.

    What the teardown does for others is still done: threads that are not
    daemons are waited for, the exit handlers run, and standard output and
    error are flushed. Where any of that cannot be done here, or a flush
    fails, the ordinary exit does it and says what failed."""
    run_exit_handlers = getattr(atexit, "_run_exitfuncs", None)
    if run_exit_handlers is None or threads_to_wait_for():
        sys.exit(status)
    run_exit_handlers()
    for stream in (sys.stdout, sys.stderr):
        if stream is None:
            continue
        try:
            stream.flush()
        except (OSError, ValueError):
            sys.exit(status)
    os._exit(status)


def threads_to_wait_for() -> bool:
    threading = sys.modules.get("threading")
    if threading is None:
        return False
    main_thread = threading.main_thread()
    return any(not thread.daemon for thread in threading.enumerate() if thread is not main_thread)
