"""hashed_ranges and fill_placeholder, on their success paths and on each failure path, called 100,000
times leaves the memory in use where it was (the method of test_leaks); so do the functions that take
a writable buffer or return a tail, on buffers that they export."""

from __future__ import annotations

import pytest
from messages import MANIFEST_BYTES
from test_c2pa import ERRORS, deferring
from test_c2pa_fill import REFUSED, STORE, WITH_PLACEHOLDER
from test_leaks import (
    assert_no_growth,
    pytestmark,  # noqa: F401 - the same skips
)
from vantrel_c2pa import embed_manifest_tail, fill_placeholder, fill_placeholder_in_place, hashed_ranges
from zipbuild import Member, build

DOC = build([deferring(b"a", b"alpha"), Member(MANIFEST_BYTES, b"store"), Member(b"b", b"beta")]).data

CALLS = [
    pytest.param((DOC,), {}, id="success"),
    pytest.param((), {"document": DOC}, id="by keyword"),
    *(pytest.param((error.values[0],), {}, id=error.id) for error in ERRORS),
    pytest.param((bytearray(DOC),), {}, id="a bytearray"),
    pytest.param((memoryview(DOC * 2)[::2],), {}, id="not contiguous"),
    pytest.param(("a str",), {}, id="not a buffer"),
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
    pytest.param((WITH_PLACEHOLDER, bytearray(STORE)), {}, id="store in a bytearray"),
    pytest.param((WITH_PLACEHOLDER, memoryview(STORE * 2)[::2]), {}, id="store not contiguous"),
    pytest.param((WITH_PLACEHOLDER,), {}, id="missing store"),
]


@pytest.mark.parametrize("args, kwargs", FILL_CALLS)
def test_fill_placeholder_no_growth_over_many_calls(args, kwargs):
    assert_no_growth(fill_placeholder, args, kwargs)


BUFFER_CALLS = [
    # A store of zeros leaves a placeholder behind, to be filled again by the next call.
    pytest.param(fill_placeholder_in_place, (bytearray(WITH_PLACEHOLDER), bytes(len(STORE))), id="in place"),
    pytest.param(fill_placeholder_in_place, (WITH_PLACEHOLDER, STORE), id="in place, read-only"),
    pytest.param(fill_placeholder_in_place, (bytearray(DOC), STORE), id="in place, refused"),
    pytest.param(embed_manifest_tail, (bytearray(DOC), memoryview(STORE)), id="tail"),
    pytest.param(embed_manifest_tail, (bytearray(DOC[:-1]), STORE), id="tail, refused"),
]


@pytest.mark.parametrize("function, args", BUFFER_CALLS)
def test_buffer_calls_no_growth_over_many_calls(function, args):
    assert_no_growth(function, args, {})
