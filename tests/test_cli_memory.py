"""The memory budget of a run's workers (vantrel_cli.memory): a run has no
more workers than the budget holds of its largest documents at once."""

from __future__ import annotations

import pytest
from cli_support import STORE
from large_documents import GiB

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
