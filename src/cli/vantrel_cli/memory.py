"""The memory that a run's workers hold together. A document read whole
holds about twice its size (its bytes and the new document's); a mapped one
holds its tail, of the order of its central directory and its store. The
workers together stay within a budget, half of the memory available when the
run begins: a run has no more workers than the budget holds of its largest
documents at once, so that a document larger than a worker's share is done
alone (--jobs 1 for the run)."""

from __future__ import annotations

import os

from vantrel_cli import sources
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Iterable, Optional

# What a mapped document holds beside its store: its central directory and
# the tail's copies of it, allowed for generously.
MAPPED_ALLOWANCE = 32 << 20


def available() -> Optional[int]:
    """The memory available for new work, as the kernel says (MemAvailable
    on Linux, the free pages elsewhere), or None where nothing says."""
    try:
        with open("/proc/meminfo", "rb") as meminfo:
            for line in meminfo:
                if line.startswith(b"MemAvailable:"):
                    return int(line.split()[1]) << 10
    except (OSError, ValueError, IndexError):
        pass
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (AttributeError, ValueError, OSError):
        return None


def budget() -> Optional[int]:
    memory = available()
    return None if memory is None else memory // 2


def need(size: int, store_len: int) -> int:
    """What a document of `size` bytes holds while it is worked on."""
    if sources.MAPS and size >= sources.MAP_FROM:
        return 2 * store_len + MAPPED_ALLOWANCE
    return 2 * (size + store_len)


def jobs_within(needs: Iterable[int], jobs: int, limit: Optional[int]) -> int:
    """The most workers, up to `jobs`, of which any together hold no more than
    `limit`: the largest needs, as many as there are workers, fit in it."""
    if limit is None or jobs <= 1:
        return jobs
    largest = sorted(needs, reverse=True)[:jobs]
    held = 0
    for count, each in enumerate(largest):
        held += each
        if held > limit:
            return max(1, count)
    return jobs


def size_of(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0
