"""hashed_ranges, on its success paths and on each failure path, called 100,000
times leaves the memory in use where it was (the method of test_leaks)."""

from __future__ import annotations

import pytest

from test_c2pa import ERRORS, deferring
from test_leaks import BLOCK_SLACK, MALLOC_SLACK, REPEATS, WARM_UP, call_many, in_use
from test_leaks import pytestmark  # noqa: F401 - the same skips
from messages import MANIFEST_BYTES
from vantrel_c2pa import hashed_ranges
from zipbuild import Member, build

DOC = build([deferring(b"a", b"alpha"), Member(MANIFEST_BYTES, b"store"), Member(b"b", b"beta")]).data

CALLS = [
    pytest.param((DOC,), {}, id="success"),
    pytest.param((), {"document": DOC}, id="by keyword"),
    *(pytest.param((error.values[0],), {}, id=error.id) for error in ERRORS),
    pytest.param((bytearray(DOC),), {}, id="not bytes"),
    pytest.param((DOC, DOC), {}, id="too many arguments"),
    pytest.param((), {"zip": DOC}, id="unexpected keyword"),
]


@pytest.mark.parametrize("args, kwargs", CALLS)
def test_no_growth_over_many_calls(args, kwargs):
    call_many(hashed_ranges, args, kwargs, WARM_UP)
    malloc_before, blocks_before = in_use()
    call_many(hashed_ranges, args, kwargs, REPEATS)
    malloc_after, blocks_after = in_use()
    assert malloc_after - malloc_before < MALLOC_SLACK
    assert blocks_after - blocks_before < BLOCK_SLACK
