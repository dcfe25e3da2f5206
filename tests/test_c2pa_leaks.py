"""hashed_ranges and fill_placeholder, on their success paths and on each failure path, called 100,000
times leaves the memory in use where it was (the method of test_leaks)."""

from __future__ import annotations

import pytest
from messages import MANIFEST_BYTES
from test_c2pa import ERRORS, deferring
from test_c2pa_fill import REFUSED, STORE, WITH_PLACEHOLDER
from test_leaks import (
    assert_no_growth,
    pytestmark,  # noqa: F401 - the same skips
)
from vantrel_c2pa import fill_placeholder, hashed_ranges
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


FILL_CALLS = [
    pytest.param((WITH_PLACEHOLDER, STORE), {}, id="success"),
    pytest.param((), {"document": WITH_PLACEHOLDER, "store": STORE}, id="by keyword"),
    *(pytest.param(refused.values[:2], {}, id=refused.id) for refused in REFUSED),
    pytest.param((WITH_PLACEHOLDER, bytearray(STORE)), {}, id="store not bytes"),
    pytest.param((WITH_PLACEHOLDER,), {}, id="missing store"),
]


@pytest.mark.parametrize("args, kwargs", FILL_CALLS)
def test_fill_placeholder_no_growth_over_many_calls(args, kwargs):
    assert_no_growth(fill_placeholder, args, kwargs)
