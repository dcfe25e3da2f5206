"""hashed_ranges and fill_placeholder called while the interpreter's allocator fails, through
_testcapi.set_nomemory (the method of test_allocation_failures): every call ends
in its correct outcome, in MemoryError or in the internal failure, and the
process lives on."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

_testcapi = pytest.importorskip("_testcapi", reason="this Python has no _testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this Python's _testcapi has no set_nomemory", allow_module_level=True)

# argv[1]: the (start, stop) pairs for set_nomemory. Prints how often each kind
# of outcome came up, and the outcomes of no allowed kind.
CHILD = textwrap.dedent("""
    import collections, json, sys
    import _testcapi
    from test_c2pa import DOC, ERRORS
    from test_c2pa_fill import REFUSED, STORE, WITH_PLACEHOLDER
    from vantrel_c2pa import fill_placeholder, hashed_ranges

    def outcome(function, args, kwargs, hooks=None):
        # Nothing but the call between the hooks, so that the failing
        # allocations are the module's, not those of a frame around it.
        if hooks:
            _testcapi.set_nomemory(*hooks)
        try:
            result = function(*args, **kwargs)
        except BaseException as error:
            result = error
        _testcapi.remove_mem_hooks()
        return result

    def comparable(result):
        return (type(result), result.args) if isinstance(result, BaseException) else result

    def kind(result, expected):
        if type(result) is MemoryError:
            return "MemoryError"
        internal = type(result).__name__ == "InternalFailure" and not isinstance(result, Exception)
        if internal and result.args == ("Python API call failed",):
            return "InternalFailure"
        return "correct" if comparable(result) == expected else repr(result)[:300]

    calls = [(hashed_ranges, (DOC,), {}), (hashed_ranges, (), {"document": DOC})]
    calls += [(hashed_ranges, (error.values[0],), {}) for error in ERRORS[:3]]
    calls += [(fill_placeholder, (WITH_PLACEHOLDER, STORE), {}),
              (fill_placeholder, (), {"document": WITH_PLACEHOLDER, "store": STORE})]
    calls += [(fill_placeholder, refused.values[:2], {}) for refused in REFUSED]
    counts, wrong = collections.Counter(), []
    for index, (function, args, kwargs) in enumerate(calls):
        expected = comparable(outcome(function, args, kwargs))
        for start, stop in json.loads(sys.argv[1]):
            seen = kind(outcome(function, args, kwargs, (start, stop)), expected)
            counts[seen] += 1
            if seen not in ("correct", "MemoryError", "InternalFailure"):
                wrong.append([index, start, stop, seen])
    print(json.dumps({"counts": counts, "wrong": wrong}))
""")

FIRST_ALLOCATIONS = range(40)
HOOKS = [
    pytest.param([[0, 0]], id="every allocation fails"),
    pytest.param([[k, k + 1] for k in FIRST_ALLOCATIONS], id="one allocation fails"),
    pytest.param([[k, 0] for k in FIRST_ALLOCATIONS], id="allocations fail from one on"),
]


@pytest.mark.parametrize("hooks", HOOKS)
def test_every_call_survives_failing_allocations(hooks):
    child = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(hooks)],
        capture_output=True,
        text=True,
        timeout=600,
        cwd=Path(__file__).resolve().parent,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    report = json.loads(child.stdout)
    assert report["wrong"] == []
    assert report["counts"]["MemoryError"] > 0
