"""Every function and every error across processes: the internal-failure
exception pickles as its own class, and a process pool returns what a call in
this process returns or raises."""

from __future__ import annotations

import concurrent.futures
import copy
import multiprocessing
import pickle
import subprocess
import sys

import internal_failure
import pytest
import vantrel
import vantrel_c2pa
import vantrel_failure
from messages import BY_KIND
from outcomes import CALLS, DOCUMENTS, outcome

InternalFailure = vantrel_failure.InternalFailure
MESSAGE = "Python API call failed"

needs_testcapi = pytest.mark.skipif(not internal_failure.AVAILABLE, reason=internal_failure.REASON)

# Fresh interpreters on the worker side, as on another machine: nothing the
# worker knows comes from this process by fork.
SPAWN = multiprocessing.get_context("spawn")


def test_the_class_is_the_internal_failure_and_not_an_attribute_of_vantrel():
    assert InternalFailure.__bases__ == (BaseException,)
    assert not issubclass(InternalFailure, Exception)
    assert (InternalFailure.__module__, InternalFailure.__qualname__) == ("vantrel_failure", "InternalFailure")
    assert "BaseException" in InternalFailure.__doc__
    assert InternalFailure not in vars(vantrel).values()
    assert vantrel_failure.__all__ == ["InternalFailure"]


@needs_testcapi
@pytest.mark.parametrize("function", [vantrel.verify, vantrel_c2pa.hashed_ranges])
def test_both_modules_raise_that_class(function):
    with pytest.raises(BaseException) as raised:
        internal_failure.provoke(DOCUMENTS["manifest present"], function)
    assert type(raised.value) is InternalFailure
    assert raised.value.args == (MESSAGE,)


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_an_instance_and_the_class_survive_pickling(protocol):
    failure = InternalFailure(MESSAGE)
    copied = pickle.loads(pickle.dumps(failure, protocol))
    assert type(copied) is InternalFailure
    assert copied.args == (MESSAGE,) and str(copied) == MESSAGE
    assert pickle.loads(pickle.dumps(InternalFailure, protocol)) is InternalFailure


def test_copy_and_deepcopy_keep_the_class():
    failure = InternalFailure(MESSAGE)
    for copied in (copy.copy(failure), copy.deepcopy(failure)):
        assert type(copied) is InternalFailure and copied.args == (MESSAGE,)


def test_a_process_that_never_failed_unpickles_it():
    # The receiving side of a pool or a cluster: vantrel is not imported yet and
    # nothing has failed in it; the class must be there all the same.
    blob = pickle.dumps(InternalFailure(MESSAGE))
    child = subprocess.run(
        [
            sys.executable,
            "-c",
            "import pickle, sys\n"
            "failure = pickle.loads(sys.stdin.buffer.read())\n"
            "print(type(failure).__module__, type(failure).__qualname__, isinstance(failure, Exception),"
            " failure.args)",
        ],
        input=blob,
        capture_output=True,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr.decode()
    assert child.stdout.decode().split(" ", 3) == ["vantrel_failure", "InternalFailure", "False", f"('{MESSAGE}',)\n"]


def observed(future: concurrent.futures.Future):
    """The result, or the exception's type and args, as outcomes.outcome gives them."""
    try:
        return future.result(timeout=120)
    except Exception as error:  # noqa: BLE001 - every outcome is compared
        return (type(error), error.args)


def test_every_call_through_a_process_pool_matches_the_call_here():
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=SPAWN) as pool:
        futures = {
            key: pool.submit(getattr(vantrel, name), *args, **kwargs) for key, (name, args, kwargs) in CALLS.items()
        }
        seen = {key: observed(future) for key, future in futures.items()}
    expected = {key: outcome(*call) for key, call in CALLS.items()}
    assert seen == expected
    # What went across: every function, every ValueError text and TypeErrors.
    assert {name for name, _, _ in CALLS.values()} == set(vantrel.__all__) - {"__version__"}
    errors = [value for value in expected.values() if isinstance(value, tuple) and isinstance(value[0], type)]
    assert {args for kind, args in errors if kind is ValueError} == {(text,) for text in BY_KIND.values()}
    assert any(kind is TypeError for kind, _ in errors)


@needs_testcapi
def test_an_internal_failure_in_a_process_pool_reaches_the_caller():
    with concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=SPAWN) as pool:
        future = pool.submit(internal_failure.provoke, DOCUMENTS["no manifest"])
        failure = future.exception(timeout=120)
        # The pool is not broken by it: the next call runs.
        assert pool.submit(vantrel.verify, DOCUMENTS["no manifest"]).result(timeout=120)["is_valid_zip"]
    assert type(failure) is InternalFailure
    assert failure.args == (MESSAGE,)
    with pytest.raises(InternalFailure) as raised:
        raise failure
    assert not isinstance(raised.value, Exception)


def caught(doc: bytes) -> BaseException | None:
    """A task for multiprocessing.Pool, whose worker catches Exception only: a
    BaseException ends the worker process and its result never arrives."""
    try:
        internal_failure.provoke(doc)
    except InternalFailure as failure:
        return failure
    return None


@needs_testcapi
def test_an_internal_failure_caught_in_a_multiprocessing_pool_task_reaches_the_caller():
    with SPAWN.Pool(1) as pool:
        failure = pool.apply_async(caught, (DOCUMENTS["no manifest"],)).get(timeout=120)
    assert type(failure) is InternalFailure
    assert failure.args == (MESSAGE,)
