"""A first import that fails for want of memory, through _testcapi.set_nomemory
in a fresh child process for each failing allocation: it raises the failing
step's exception, and the import tried again gives a module that raises the very
class that vantrel_failure hands out."""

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

TESTS = Path(__file__).resolve().parent

# argv[1]: the module to import, argv[2]: what to import before it, argv[3]: the
# allocation that fails. Prints how the import ended, what it printed, whether a
# class that vantrel made had survived it, and then, for an import tried again,
# whether the internal failure that vantrel raises is vantrel_failure's class and
# pickles as it.
CHILD = textwrap.dedent("""
    import gc, importlib, importlib.util, io, json, pickle, sys, weakref
    import _testcapi

    name, before, allocation = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])
    for module in before:
        importlib.import_module(module)
    # The extension module's own loading, without the import system's steps
    # around it, which CPython does not all survive when an allocation fails.
    module_spec = importlib.util.find_spec(name)
    sys.stderr = io.StringIO()
    # Nothing between the hooks but the loading, so that the failing allocation
    # is its own.
    _testcapi.set_nomemory(allocation, allocation + 1)
    try:
        module_spec.loader.create_module(module_spec)
        ended = None
    except BaseException as error:
        ended = [type(error).__name__, list(map(str, error.args))]
    _testcapi.remove_mem_hooks()
    printed, sys.stderr = sys.stderr.getvalue(), sys.__stderr__
    left = [weakref.ref(cls) for cls in BaseException.__subclasses__()
            if cls.__module__ == "vantrel_failure" and cls.__qualname__ == "InternalFailure"]

    import vantrel, vantrel_c2pa, vantrel_failure
    import internal_failure
    try:
        internal_failure.provoke(b"PK\\x05\\x06" + bytes(18))
    except BaseException as failure:
        raised = failure
    try:
        pickled = type(pickle.loads(pickle.dumps(raised))) is type(raised)
    except Exception as error:
        pickled = repr(error)
    # Whether the failed attempt had made the class already: one that outlives the
    # cycle collector, unlike a half-built one, which the import tried again had
    # to tell apart from it.
    gc.collect()
    made = ended is not None and any(ref() is not None for ref in left)
    print(json.dumps({"ended": ended, "printed": printed, "made": made,
                      "same": type(raised) is vantrel_failure.InternalFailure,
                      "pickled": pickled}))
""")


def first_import(name: str, before: list[str], allocation: int) -> dict:
    child = subprocess.run(
        [sys.executable, "-c", CHILD, name, json.dumps(before), str(allocation)],
        capture_output=True,
        text=True,
        timeout=60,
        cwd=TESTS,
    )
    assert child.returncode == 0, (allocation, child.stderr[-3000:])
    return json.loads(child.stdout)


def failing_imports(name: str, before: list[str], stop_when) -> list[dict]:
    """The first import of name with each allocation in turn failing, from the
    first on, up to the first import that stop_when accepts."""
    endings = []
    for allocation in range(2000):
        ending = first_import(name, before, allocation)
        endings.append(ending)
        if stop_when(ending):
            return endings
    raise AssertionError("the import did not get through")


def got_through(ending: dict) -> bool:
    # Past the last allocation of the loading. CPython itself passes over some
    # failures, saying "Exception ignored"; those loadings do not count.
    return ending["ended"] is None and ending["printed"] == ""


def test_an_import_tried_again_raises_the_class_that_vantrel_failure_holds():
    # A first attempt that fails while the class is being created can leave a
    # half-built class of the same name among BaseException's subclasses until
    # the cycle collector frees it. Up to the first allocation after the class
    # was made, for each one in turn: the class of the import tried again is the
    # one that vantrel_failure hands out and pickles by.
    endings = failing_imports("vantrel", [], stop_when=lambda ending: ending["made"])
    assert any(ending["ended"] for ending in endings)
    for allocation, ending in enumerate(endings):
        assert ending["same"] is True and ending["pickled"] is True, (allocation, ending)


@pytest.mark.parametrize(
    "name, before",
    [
        pytest.param("vantrel", ["vantrel_failure"], id="vantrel"),
        pytest.param("vantrel_c2pa", ["vantrel", "vantrel_failure"], id="vantrel_c2pa"),
    ],
)
def test_a_failing_step_of_the_import_raises_its_own_exception(name, before):
    # Creating the module and its namespace raises what the failing step raised
    # (MemoryError) and prints nothing; only the __all__ list is a result object,
    # whose failure prints the pending MemoryError and raises the internal failure.
    endings = failing_imports(name, before, stop_when=got_through)
    failed = [ending for ending in endings if ending["ended"]]
    assert failed
    for ending in failed:
        if ending["ended"] == ["InternalFailure", ["Python API call failed"]]:
            assert "MemoryError" in ending["printed"], ending
        else:
            assert ending["ended"][0] == "MemoryError" and ending["printed"] == "", ending
    # __version__, the last name the module binds, is made from its last
    # allocations: those failures are MemoryError as well.
    assert failed[-1]["ended"][0] == "MemoryError", failed[-1]
    assert sum(ending["ended"][0] == "InternalFailure" for ending in failed) <= 2
