"""hashed_ranges, on its success paths and on each failure path, called 100,000
times leaves the memory in use where it was (the method of test_leaks)."""

from __future__ import annotations

import pytest

from test_c2pa import ERRORS, deferring
from test_leaks import assert_no_growth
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
    assert_no_growth(hashed_ranges, args, kwargs)
