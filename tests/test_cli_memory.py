"""The memory budget of a run's workers (vantrel_cli.memory): a run has no
more workers than the budget holds of its largest documents at once."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest
import vantrel
from cli_support import STORE
from large_documents import GiB

FAULTS = Path(__file__).with_name("faults.py")
EMPTY_ZIP = b"PK\x05\x06" + bytes(18)

MiB = 1 << 20


# The workers a run has, by the needs of its documents, its --jobs and its budget.
BUDGETS = [
    ([10, 10, 10, 10], 4, 40, 4),
    ([10, 10, 10, 10], 4, 39, 3),  # three of them at once fit, not four
    ([10, 30, 10, 20], 4, 50, 2),  # the two largest fit together
    ([100, 1, 1, 1], 4, 50, 1),  # one larger than the budget: done alone
    ([10], 4, 5, 1),
    ([10, 10], 8, 100, 8),  # more workers than documents is the pool's to trim
    ([10, 10, 10], 4, None, 4),  # nothing says how much memory there is
]


@pytest.mark.smoke
@pytest.mark.parametrize("needs, jobs, limit, expected", BUDGETS)
def test_the_workers_hold_their_largest_documents_within_the_budget(needs, jobs, limit, expected):
    from vantrel_cli import memory

    assert memory.jobs_within(needs, jobs, limit) == expected


def test_a_mapped_document_needs_its_store_not_its_size():
    from vantrel_cli import memory, sources

    mapped = memory.need(3 * GiB, len(STORE))
    assert mapped == memory.need(GiB, len(STORE)) < 64 * MiB
    assert memory.need(sources.MAP_FROM - 1, 0) == 2 * (sources.MAP_FROM - 1)  # read whole: itself and the new one
    assert memory.budget() is None or 0 < memory.budget() < memory.available()


V1_NO_LIMIT = str((1 << 63) - 4096)
# Memory cgroups as /proc/self/cgroup names them and the files under their
# mount: what the process may use beyond what it does, or None.
CGROUPS = {
    "v2 with a limit": ("0::/job\n", {"job": ("6442450944", "1073741824")}, 5 * GiB),
    "v2 without one": ("0::/job\n", {"job": ("max", "1073741824")}, None),
    "v2, a parent's limit the lesser": (
        "0::/a/b\n",
        {"a": (str(2 * GiB), str(GiB + 10)), "a/b": (str(6 * GiB), str(GiB))},
        GiB - 10,
    ),
    "v2, over its limit": ("0::/job\n", {"job": (str(GiB), str(GiB + 1))}, 0),
    "v1 with a limit": ("5:cpu:/\n4:memory:/job\n", {"memory/job": (str(4 * GiB), str(GiB))}, 3 * GiB),
    "v1 without one": ("4:memory:/job\n", {"memory/job": (V1_NO_LIMIT, str(GiB))}, None),
    "no memory controller": ("3:cpuset:/job\n", {"cpuset/job": (str(GiB), "0")}, None),
    "unreadable use": ("0::/job\n", {"job": (str(GiB), "garbage")}, None),
}


@pytest.mark.parametrize("groups, files, expected", CGROUPS.values(), ids=CGROUPS.keys())
def test_a_memory_cgroup_limit_lowers_what_is_available(tmp_path, groups, files, expected):
    from vantrel_cli import memory

    (tmp_path / "cgroup").write_text(groups)
    for folder, (limit, used) in files.items():
        where = tmp_path / "fs" / folder
        where.mkdir(parents=True)
        v1 = folder.startswith("memory") or folder.startswith("cpuset")
        (where / ("memory.limit_in_bytes" if v1 else "memory.max")).write_text(limit + "\n")
        (where / ("memory.usage_in_bytes" if v1 else "memory.current")).write_text(used + "\n")
    assert memory.cgroup_left(str(tmp_path / "cgroup"), str(tmp_path / "fs")) == expected


def writers(folder, budget: int):
    """The processes that wrote documents in a run of four workers over a
    tree of documents of 40 KiB each (read whole), with a budget."""
    from cli_support import COMMAND

    books = folder / "books"
    books.mkdir()
    for number in range(8):
        (books / f"{number}.epub").write_bytes(vantrel.embed_manifest(EMPTY_ZIP, os.urandom(40 << 10)))
    (folder / "store.c2pa").write_bytes(STORE)
    log = folder / "calls.log"
    env = {
        **os.environ,
        "VANTREL_FAULT": "count",
        "VANTREL_FAULT_LOG": str(log),
        "VANTREL_TEST_MEMORY_BUDGET": str(budget),
    }
    argv = [sys.executable, str(FAULTS), "embed", "-r", "books", "--in-place", "--store", "store.c2pa", "--jobs", "4"]
    assert COMMAND.exists()
    result = subprocess.run(argv, cwd=folder, env=env, capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert all(vantrel.read_manifest((books / f"{number}.epub").read_bytes()) == STORE for number in range(8))
    return {pid for kind, pid, _ in (line.split() for line in log.read_text().splitlines()) if kind == "replace"}


def test_a_document_larger_than_the_budget_is_done_alone(tmp_path):
    (tmp_path / "within").mkdir()
    (tmp_path / "beyond").mkdir()
    assert len(writers(tmp_path / "within", 1 << 30)) > 1  # the workers share the documents
    assert len(writers(tmp_path / "beyond", 40 << 10)) == 1  # each needs twice its 40 KiB
