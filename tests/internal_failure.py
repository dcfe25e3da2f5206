"""The module's internal failure, provoked on purpose through CPython's
_testcapi.set_nomemory, in this process or in a worker that imports this module.

``AVAILABLE`` says whether this interpreter can; ``provoke`` raises the internal
failure that a failing allocation inside ``vantrel.verify`` (or another function
given) ends in.
"""

from __future__ import annotations

from typing import Callable

import vantrel

try:
    import _testcapi
except ImportError:
    _testcapi = None

AVAILABLE = hasattr(_testcapi, "set_nomemory")
REASON = "this Python's _testcapi has no set_nomemory"

# verify makes fewer than ten allocations on a small document, hashed_ranges a
# few per member; the range reaches well past the last of them.
_FIRST_ALLOCATIONS = range(40)


def _failing(function: Callable[[bytes], object], doc: bytes, allocation: int) -> BaseException | None:
    # Nothing between the two hook calls but the call itself, so that the failing
    # allocation is the module's, not this frame's.
    _testcapi.set_nomemory(allocation, allocation + 1)
    try:
        function(doc)
    except BaseException as error:
        failure = error
    else:
        failure = None
    _testcapi.remove_mem_hooks()
    return failure


def provoke(doc: bytes, function: Callable[[bytes], object] = vantrel.verify) -> None:
    """Raises the internal failure "Python API call failed" of function(doc)."""
    for allocation in _FIRST_ALLOCATIONS:
        failure = _failing(function, doc, allocation)
        if type(failure).__name__ == "InternalFailure":
            raise failure
    raise AssertionError("no failing allocation ended in the internal failure")
