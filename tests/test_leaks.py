"""Every function, on its success and on each failure path, called 100,000 times
leaves the memory in use where it was: a leak of one small allocation or one
Python object per call would show as megabytes or as 100,000 blocks."""

from __future__ import annotations

import ctypes
import gc
import sys
from itertools import repeat

import pytest
import vantrel
from messages import BY_KIND
from outcomes import CALLS, DOCUMENTS, sanitized
from raising import raises_exactly
from zipbuild import Member, build

REPEATS = 100_000
WARM_UP = 1_000
# Far below what one leaked allocation or object per call would add.
MALLOC_SLACK = 256 * 1024
BLOCK_SLACK = 1_000


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena",
            "ordblks",
            "smblks",
            "hblks",
            "hblkhd",
            "usmblks",
            "fsmblks",
            "uordblks",
            "fordblks",
            "keepcost",
        )
    ]


def malloc_in_use():
    """Bytes that malloc has handed out and not had back, or None without glibc's
    mallinfo2 (Linux alone has it; ctypes cannot open the process itself on Windows)."""
    if not sys.platform.startswith("linux"):
        return None
    mallinfo2 = getattr(ctypes.CDLL(None), "mallinfo2", None)
    if mallinfo2 is None:
        return None
    mallinfo2.restype = MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


pytestmark = pytest.mark.skipif(
    sanitized(),
    reason="AddressSanitizer's allocator hides malloc's counters; LeakSanitizer checks this run at exit instead",
)
if malloc_in_use() is None:
    pytestmark = pytest.mark.skip(reason="glibc's mallinfo2 is needed to count the bytes in use")


CALL_ROWS = [pytest.param(*call, id=key) for key, call in CALLS.items()]


def call_many(function, args, kwargs, times):
    try:
        function(*args, **kwargs)
    except (TypeError, ValueError):
        for _ in repeat(None, times):
            try:
                function(*args, **kwargs)
            except (TypeError, ValueError):
                pass
    else:
        for _ in repeat(None, times):
            function(*args, **kwargs)


def in_use():
    gc.collect()
    return malloc_in_use(), sys.getallocatedblocks()


def assert_no_growth(function, args, kwargs, repeats=REPEATS, warm_up=WARM_UP):
    """After warm_up calls, repeats more leave malloc's and Python's memory in
    use where it was, within the slack."""
    call_many(function, args, kwargs, warm_up)
    malloc_before, blocks_before = in_use()
    call_many(function, args, kwargs, repeats)
    malloc_after, blocks_after = in_use()
    assert malloc_after - malloc_before < MALLOC_SLACK
    assert blocks_after - blocks_before < BLOCK_SLACK


@pytest.mark.parametrize("kind", BY_KIND)
def test_the_calls_reach_every_error_kind(kind):
    # The leak cases are only as good as the paths they take.
    raises_exactly(BY_KIND[kind], vantrel.remove_manifest, DOCUMENTS[kind])


@pytest.mark.parametrize("name, args, kwargs", CALL_ROWS)
def test_no_growth_over_many_calls(name, args, kwargs):
    assert_no_growth(getattr(vantrel, name), args, kwargs)


def test_embedding_releases_its_plan_when_insertion_refuses():
    # The layout of 65,534 entries is read and planned, then insertion refuses a
    # 65535th entry. Each call that failed to release the layout and its plan
    # would keep megabytes, so 50 calls are plenty; 100,000 would take minutes.
    doc = build([Member(b"") for _ in range(65534)]).data
    assert_no_growth(vantrel.embed_manifest, (doc, b"store"), {}, repeats=50, warm_up=2)
