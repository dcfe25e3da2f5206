"""The memory that a run's workers hold together. A document read whole
holds about twice its size (its bytes and the new document's); a mapped one
holds its tail, of the order of its central directory and its store. The
workers together stay within a budget, half of the memory available when the
run begins, or of what the process's memory cgroup has left where that is
less (a container's limit, which MemAvailable does not see): a run has no
more workers than the budget holds of its largest documents at once, so that
a document larger than the budget is done alone (--jobs 1 for the run)."""

from __future__ import annotations

import os

from vantrel_cli import sources
from vantrel_cli.records import TYPE_CHECKING

if TYPE_CHECKING:
    from typing import Iterable, List, Optional

# What a mapped document holds beside its store: its central directory and
# the tail's copies of it, allowed for generously.
MAPPED_ALLOWANCE = 32 << 20
# The budget in bytes, for the tests, which run documents larger than it.
BUDGET = os.environ.get("VANTREL_TEST_MEMORY_BUDGET")
# The memory cgroup's limit and use, v2 then v1, as /proc/self/cgroup names it.
CGROUP_FILES = (("memory.max", "memory.current"), ("memory.limit_in_bytes", "memory.usage_in_bytes"))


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
    if BUDGET is not None:
        return int(BUDGET)
    memory = available()
    left = cgroup_left()
    if left is not None:
        memory = left if memory is None else min(memory, left)
    return None if memory is None else memory // 2


def cgroup_left(groups_file: str = "/proc/self/cgroup", mounted: str = "/sys/fs/cgroup") -> Optional[int]:
    """What the memory cgroup of this process, and each one it lies in,
    allows beyond what it uses (its page cache included, which the kernel
    may take back: an estimate that errs on the side of fewer workers), the
    least of them; None where no limit is set or nothing says."""
    try:
        with open(groups_file) as groups:
            lines = groups.read().splitlines()
    except OSError:
        return None
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if controllers == "":
            roots = [mounted, f"{mounted}/unified"]
        elif "memory" in controllers.split(","):
            roots = [f"{mounted}/memory"]
        else:
            continue
        lefts = [
            left
            for root in roots
            for folder in folders_up(root, path)
            for limit_name, usage_name in CGROUP_FILES
            for left in [limit_left(folder, limit_name, usage_name)]
            if left is not None
        ]
        if lefts:
            return min(lefts)
    return None


def folders_up(root: str, path: str) -> List[str]:
    """The cgroup's folder and its parents' below the root."""
    parts = [part for part in path.split("/") if part]
    return [os.path.join(root, *parts[:count]) for count in range(len(parts), 0, -1)]


def limit_left(folder: str, limit_name: str, usage_name: str) -> Optional[int]:
    try:
        with open(os.path.join(folder, limit_name)) as limit_file, open(os.path.join(folder, usage_name)) as usage:
            limit, used = limit_file.read().strip(), int(usage.read())
    except (OSError, ValueError):
        return None
    # "max", or v1's "no limit": the largest multiple of the page size in an int64.
    if limit == "max" or int(limit) >= 1 << 62:
        return None
    return max(0, int(limit) - used)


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
