"""Calls made while the interpreter's allocator fails, through CPython's
_testcapi.set_nomemory: each call ends in its correct outcome, in MemoryError or
in the internal failure, and the process lives on. Unlike an address-space
limit, this runs under AddressSanitizer too."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from outcomes import CALLS, KEYWORD_FUNCTIONS

_testcapi = pytest.importorskip("_testcapi", reason="this Python has no _testcapi")
if not hasattr(_testcapi, "set_nomemory"):
    pytest.skip("this Python's _testcapi has no set_nomemory", allow_module_level=True)

# Runs in a child process: argv[1] holds the call ids, argv[2] the (start, stop)
# pairs for set_nomemory. Prints the calls whose outcome was neither correct nor
# MemoryError nor the internal failure, and how often each outcome came up.
CHILD = textwrap.dedent("""
    import collections, json, sys
    import _testcapi
    import vantrel
    from outcomes import CALLS, outcome

    def call_failing(function, args, kwargs, start, stop):
        # Nothing between the two hook calls but the call itself, so that the
        # failing allocations are the module's, not this frame's.
        _testcapi.set_nomemory(start, stop)
        try:
            result = function(*args, **kwargs)
        except BaseException as error:
            result = error
        _testcapi.remove_mem_hooks()
        return result

    def described(result, expected):
        if isinstance(result, BaseException):
            if type(result) is MemoryError:
                return "MemoryError"
            if (type(result).__name__ == "InternalFailure" and not isinstance(result, Exception)
                    and result.args == ("Python API call failed",)):
                return "InternalFailure"
            result = (type(result), result.args)
        return "correct" if result == expected else repr(result)[:300]

    ids, hooks = json.loads(sys.argv[1]), json.loads(sys.argv[2])
    counts, wrong = collections.Counter(), []
    for key in ids:
        name, args, kwargs = CALLS[key]
        expected = outcome(name, args, kwargs)
        function = getattr(vantrel, name)
        for start, stop in hooks:
            seen = described(call_failing(function, args, kwargs, start, stop), expected)
            counts[seen] += 1
            if seen not in ("correct", "MemoryError", "InternalFailure"):
                wrong.append([key, start, stop, seen])
    print(json.dumps({"counts": counts, "wrong": wrong}))
""")

# The calls make at most ten allocations or so on their small documents; the
# range reaches well past the last of them.
FIRST_ALLOCATIONS = range(40)


def run_child(ids: list, hooks: list) -> dict:
    child = subprocess.run(
        [sys.executable, "-c", CHILD, json.dumps(ids), json.dumps(hooks)],
        capture_output=True,
        text=True,
        timeout=600,
        cwd=Path(__file__).resolve().parent,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


KEYWORD_CALLS = [f"{name}: by keyword" for name in KEYWORD_FUNCTIONS]


def test_a_keyword_whose_conversion_fails_raises_memory_error():
    # Only an unencodable keyword matches no parameter; a failed allocation while
    # encoding one is a MemoryError, never "unexpected keyword argument".
    report = run_child(KEYWORD_CALLS, [[k, k + 1] for k in FIRST_ALLOCATIONS])
    assert report["wrong"] == []
    assert report["counts"]["MemoryError"] > 0


# The (start, stop) pairs for set_nomemory, one child process each.
HOOKS = [
    pytest.param([[0, 0]], id="every allocation fails"),
    pytest.param([[k, k + 1] for k in FIRST_ALLOCATIONS], id="one allocation fails"),
    pytest.param([[k, 0] for k in FIRST_ALLOCATIONS], id="allocations fail from one on"),
]


# The interpreter refuses an argument to manifest_path before the module runs;
# when its own message cannot be made, CPython 3.9 and 3.10 raise TypeError().
MODULE_CALLS = [key for key in CALLS if key != "manifest_path: an argument"]


@pytest.mark.parametrize("hooks", HOOKS)
def test_every_call_survives_failing_allocations(hooks):
    # When even the internal failure's message cannot be made, the call raises
    # what the failed creation left, and the process does not abort.
    report = run_child(MODULE_CALLS, hooks)
    assert report["wrong"] == []
    assert report["counts"]["MemoryError"] > 0


# Runs in a child process: reads a small and a large manifest store while each
# allocation in turn fails, and prints how each call ended, with what the
# interpreter printed to standard error on its way.
STORE_COPY_CHILD = textwrap.dedent("""
    import io, json, sys
    import _testcapi
    import vantrel
    from messages import MANIFEST_BYTES
    from zipbuild import Member, build

    def ending(document, start, stop):
        sys.stderr = io.StringIO()
        _testcapi.set_nomemory(start, stop)
        try:
            result = vantrel.read_manifest(document)
        except BaseException as error:
            result = error
        _testcapi.remove_mem_hooks()
        printed, sys.stderr = sys.stderr.getvalue(), sys.__stderr__
        if not isinstance(result, BaseException):
            return "correct" if result == STORES[len(document) > SMALL_LIMIT] else "wrong bytes"
        return f"{type(result).__name__}{result.args!r}, printed {'MemoryError' in printed}"

    SMALL_LIMIT = 1 << 16
    STORES = [b"s" * 100, b"L" * (int(sys.argv[1]) << 20)]
    documents = [build([Member(b"a.txt", b"alpha"), Member(MANIFEST_BYTES, store)]).data
                 for store in STORES]
    hooks = json.loads(sys.argv[2])
    print(json.dumps([[ending(document, start, stop) for document in documents]
                      for start, stop in hooks]))
""")


def in_turn(endings: list) -> list:
    """The endings in the order they come, each once: the interpreter's allocator
    takes two allocations for a large object where it takes one for a small one,
    so the same failure comes at different counts."""
    return [ending for i, ending in enumerate(endings) if i == 0 or endings[i - 1] != ending]


INTERNAL_FAILURE = "InternalFailure('Python API call failed',), printed True"


@pytest.mark.parametrize("large_mib", [8, 64])
@pytest.mark.parametrize("hooks", HOOKS[1:])
def test_a_store_copy_that_cannot_be_made_ends_alike_whatever_its_size(hooks, large_mib):
    # The copy of the store is a result object like any other, whatever its
    # size: the pending MemoryError is printed and the call fails internally.
    # Only a rebuilt document's own buffer raises MemoryError as such.
    child = subprocess.run(
        [sys.executable, "-c", STORE_COPY_CHILD, str(large_mib), json.dumps(hooks)],
        capture_output=True,
        text=True,
        timeout=600,
        cwd=Path(__file__).resolve().parent,
    )
    assert child.returncode == 0, child.stderr[-3000:]
    small, large = (in_turn(list(endings)) for endings in zip(*json.loads(child.stdout)))
    assert small == large
    assert small[-1] == "correct"
    if hooks == HOOKS[1].values[0]:
        assert INTERNAL_FAILURE in small
