"""A first import that fails for want of memory, through _testcapi.set_nomemory
in a fresh child process for each failing allocation: it raises the failing
step's exception, and the import tried again gives a module that raises the very
class that vantrel_failure hands out. And what vantrel_failure cannot break:
vantrel's import, which imports nothing (vantrel_failure takes the class
itself), whatever stands in sys.modules under that name; and one module object
per extension module, also when the import of vantrel_failure imports it
again."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap
from pathlib import Path

import internal_failure
import pytest
from subinterpreter import sub_interpreter_first

needs_nomemory = pytest.mark.skipif(not internal_failure.AVAILABLE, reason=internal_failure.REASON)

TESTS = Path(__file__).resolve().parent

# argv[1]: the module to import, argv[2]: what to import before it, argv[3]: the
# allocation that fails. Prints how the import ended, what it printed, whether a
# class that vantrel made had survived it, and then, for an import tried again,
# whether the internal failure that vantrel raises is vantrel_failure's class and
# pickles as it.
CHILD = textwrap.dedent("""
    import ctypes, gc, importlib, importlib.util, io, json, pickle, sys, weakref
    import _testcapi

    name, before, allocation = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])
    for module in before:
        importlib.import_module(module)
    # The extension module's init function alone, called from the very library
    # that the import loads later, without the loader's steps around it: CPython
    # does not survive a failure of every allocation of its own there (3.15's
    # extension cache takes a key it failed to allocate, and crashes).
    init = getattr(ctypes.PyDLL(importlib.util.find_spec(name).origin), "PyInit_" + name)
    init.restype, init.argtypes = ctypes.py_object, []
    sys.stderr = io.StringIO()
    # Nothing between the hooks but the call, so that the failing allocation is
    # the init function's own.
    _testcapi.set_nomemory(allocation, allocation + 1)
    try:
        init()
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


@needs_nomemory
@pytest.mark.sweep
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


@needs_nomemory
@pytest.mark.sweep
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


# --- what vantrel_failure cannot break -----------------------------------------

# argv[1]: what stands for vantrel_failure, argv[2]: a folder to put first on
# sys.path. Prints whether vantrel imported and works, whether its import left
# sys.modules["vantrel_failure"] as it was, and the internal failure it raises
# (type's module and name, whether an Exception, args), where that can be
# provoked.
HANDOVER_CHILD = textwrap.dedent("""
    import importlib.abc, json, sys

    setup, folder = sys.argv[1], sys.argv[2]
    sys.path.insert(0, folder)

    class Missing(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path=None, target=None):
            if name == "vantrel_failure":
                raise ModuleNotFoundError(f"No module named {name!r}", name=name)

    if setup == "missing":
        sys.meta_path.insert(0, Missing())
    elif setup == "None":
        sys.modules["vantrel_failure"] = None
    elif setup == "another object":
        sys.modules["vantrel_failure"] = object()
    before = sys.modules.get("vantrel_failure", "absent")

    import vantrel

    works = vantrel.central_directory_range(b"PK\\x05\\x06" + bytes(18)) == (0, 22)
    untouched = sys.modules.get("vantrel_failure", "absent") is before
    import internal_failure

    raised = None
    if internal_failure.AVAILABLE:
        try:
            internal_failure.provoke(b"PK\\x05\\x06" + bytes(18))
        except BaseException as failure:
            cls = type(failure)
            raised = [cls.__module__, cls.__qualname__, issubclass(cls, Exception), list(failure.args)]
    print(json.dumps({"works": works, "untouched": untouched, "raised": raised}))
""")


def run_child(script: str, *args: str) -> dict:
    child = subprocess.run([sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=60, cwd=TESTS)
    assert child.returncode == 0, child.stderr[-3000:]
    return json.loads(child.stdout)


@pytest.mark.parametrize("setup", ["missing", "raising", "None", "another object"])
def test_vantrel_imports_whatever_stands_for_vantrel_failure(setup, tmp_path):
    # vantrel's initialisation imports nothing: the class is still made, and
    # raised; only pickling it by name needs a vantrel_failure that works.
    (tmp_path / "vantrel_failure.py").write_text('raise RuntimeError("a broken vantrel_failure")\n')
    folder = str(tmp_path) if setup == "raising" else str(tmp_path / "nothing here")
    ended = run_child(HANDOVER_CHILD, setup, folder)
    assert ended["works"] is True and ended["untouched"] is True, ended
    if internal_failure.AVAILABLE:
        assert ended["raised"] == ["vantrel_failure", "InternalFailure", False, ["Python API call failed"]], ended


REMOVED_CHILD = textwrap.dedent("""
    import json, pickle, sys

    import vantrel_failure

    first = vantrel_failure
    cls = vantrel_failure.InternalFailure
    del sys.modules["vantrel_failure"]
    copied = pickle.loads(pickle.dumps(cls("Python API call failed")))
    import vantrel_c2pa  # adopts the class from a vantrel_failure imported afresh
    import vantrel_failure

    import internal_failure

    raised = None
    if internal_failure.AVAILABLE:
        try:
            internal_failure.provoke(b"PK\\x05\\x06" + bytes(18), vantrel_c2pa.hashed_ranges)
        except BaseException as failure:
            raised = type(failure) is cls
    print(json.dumps({"afresh": vantrel_failure is not first, "same": vantrel_failure.InternalFailure is cls,
                      "pickled": type(copied) is cls and copied.args == ("Python API call failed",),
                      "raised": raised}))
""")


def test_a_vantrel_failure_imported_afresh_hands_out_the_same_class():
    ended = run_child(REMOVED_CHILD)
    assert ended["afresh"] and ended["same"] and ended["pickled"], ended
    assert ended["raised"] in (True, None) and (ended["raised"] is True) == internal_failure.AVAILABLE, ended


@pytest.mark.parametrize("module", ["vantrel", "vantrel_c2pa"])
def test_a_sub_interpreter_that_imports_first_adds_nothing_to_the_main_one(module):
    # CPython 3.13 runs a single-phase init function in the main interpreter
    # even for a sub-interpreter's import: vantrel's imports nothing there, and
    # vantrel_c2pa's only what it always imports.
    ended = sub_interpreter_first(module)
    expected = {"vantrel": [], "vantrel_c2pa": ["vantrel", "vantrel_failure"]}[module]
    assert set(ended["added"]) <= {module, *expected}, ended
    assert "does not support sub-interpreters" in ended["outcome"] + ended["again"], ended


# argv[1]: the module to import, argv[2]: how the import of vantrel_failure
# comes to import it again, argv[3]: the real vantrel_failure's source. Prints
# how many module objects of that name are alive afterwards, and whether
# sys.modules holds the one imported.
NESTED_CHILD = textwrap.dedent("""
    import gc, json, os, sys, tempfile, types

    name, how, source = sys.argv[1], sys.argv[2], sys.argv[3]
    folder = tempfile.mkdtemp()
    if how == "while it loads":
        with open(os.path.join(folder, "vantrel_failure.py"), "w") as out:
            out.write(open(source).read() + f"\\nimport {name}\\n")
        sys.path.insert(0, folder)
    else:
        def hook(event, args, busy=[]):
            if event == "import" and args[0] == "vantrel_failure" and not busy:
                busy.append(True)
                __import__(name)

        sys.addaudithook(hook)
    module = __import__(name)
    import vantrel_failure

    gc.collect()
    alive = [m for m in gc.get_objects() if isinstance(m, types.ModuleType) and m.__name__ == name]
    print(json.dumps({"alive": len(alive), "cached": sys.modules[name] is module,
                      "class": vantrel_failure.InternalFailure.__module__}))
""")


@pytest.mark.parametrize("how", ["while it loads", "from an audit hook"])
@pytest.mark.parametrize("name", ["vantrel", "vantrel_c2pa"])
def test_an_import_inside_the_import_leaves_one_module_object(name, how):
    import vantrel_failure

    ended = run_child(NESTED_CHILD, name, how, vantrel_failure.__file__)
    assert ended == {"alive": 1, "cached": True, "class": "vantrel_failure"}, ended
