"""The suite's own options.

--smoke runs a representative part of the suite: every test marked smoke, and
the first cases of every test file but the sweeps (marked sweep), which run in
the whole suite alone. The test command runs the whole suite on
the oldest and the newest CPython and against the sanitized module, and this
part on the interpreters and platforms in between (see docs/development.md).
"""

from __future__ import annotations

from collections import Counter

import pytest

# How many of a file's first cases --smoke keeps, beside those marked smoke.
FIRST_CASES = 2


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption(
        "--smoke",
        action="store_true",
        help=f"run the tests marked smoke and the first {FIRST_CASES} cases of every test file",
    )


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "smoke: a case that --smoke runs: together they call every function of both modules "
        "and the command's main paths",
    )
    config.addinivalue_line(
        "markers", "sweep: a sweep of many runs (faults, signals, inputs), left out of --smoke's first cases"
    )


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if not config.getoption("--smoke"):
        return
    seen: Counter[str] = Counter()
    kept, left = [], []
    for item in items:
        file = item.nodeid.split("::")[0]
        sweep = item.get_closest_marker("sweep") is not None
        seen[file] += not sweep
        first = not sweep and seen[file] <= FIRST_CASES
        (kept if first or item.get_closest_marker("smoke") else left).append(item)
    items[:] = kept
    config.hook.pytest_deselected(items=left)
