"""The command's pool of worker processes (vantrel_cli.pool), over both of
its starters: forked, and spawned as on macOS and Windows. Whatever starts
them, the results and the failures come back the same way."""

from __future__ import annotations

import functools
import gc
import os

import pool_work
import pytest
from cli_support import posix_only

STARTERS = ["forked", "spawned"]


@pytest.fixture(params=STARTERS)
def starter(request):
    if request.param == "forked":
        if not hasattr(os, "fork"):
            pytest.skip("forked workers: POSIX only")
        from vantrel_cli.forked import ForkStarter

        return ForkStarter()
    from vantrel_cli.spawned import SpawnStarter

    return SpawnStarter()


def collected(workers, raised=None) -> dict:
    got = {}
    try:
        if raised is None:
            got.update(workers.results())
        else:
            with pytest.raises(Exception, match=raised) as error:
                for number, result in workers.results():
                    got[number] = result
            assert "(raised in a worker process)" in str(error.value.__cause__)
    finally:
        workers.close()
    return got


@pytest.mark.parametrize(
    "failure, raised",
    [
        ("", None),  # plain values: marshalled
        ("lookup", "chunk 2"),  # an exception: pickled, and raised again in the command
        ("unpicklable", "a worker's result cannot be passed on: Unpicklable"),  # said in words
    ],
)
def test_workers_pass_on_what_they_return(starter, failure, raised):
    from vantrel_cli import pool

    work = functools.partial(pool_work.failing_at_2, failure)
    got = collected(pool.Workers(2, 4, pool_work.begin, work, starter), raised)
    assert got == {number: pool_work.returned(number) for number in (range(4) if raised is None else got)}
    assert gc.get_freeze_count() == 0  # frozen only for the forks: the command's objects are collected again


def test_a_worker_that_fails_as_it_begins_says_why(starter):
    from vantrel_cli import pool

    workers = pool.Workers(2, 4, pool_work.begin_and_fail, pool_work.returned, starter)
    got = collected(workers, "no start")
    assert got == {}


@posix_only("SIGKILL")
def test_a_lost_worker_loses_only_its_own_chunks(starter):
    from vantrel_cli import pool

    work = functools.partial(pool_work.killed_at, 3)
    got = collected(pool.Workers(2, 12, pool_work.begin, work, starter))
    assert sorted(got) == list(range(12))
    lost = {number for number, result in got.items() if isinstance(result, pool.Lost)}
    # Chunk 3, and at most the one handed to its worker after it.
    assert 3 in lost and len(lost) <= 2, lost
    assert {got[number].reason for number in lost} == {"ended by SIGKILL (out of memory?)"}
    assert all(got[number] == pool_work.returned(number) for number in set(got) - lost)


def test_closed_workers_begin_no_other_chunk(starter, tmp_path):
    from vantrel_cli import pool

    workers = pool.Workers(2, 20, pool_work.begin, functools.partial(pool_work.noted, str(tmp_path)), starter)
    try:
        first = next(iter(workers.results()))
    finally:
        workers.close()
    assert first == (0, 0)
    begun = {int(path.name) for path in tmp_path.iterdir()}
    # Each worker held two chunks (0 and 2, 1 and 3) and the first was given
    # chunk 4 for chunk 0: the chunks held but not begun are never begun.
    assert {0} <= begun <= {0, 1, 2}, begun
    assert workers.pids() == []


def test_the_last_chunks_go_to_whichever_worker_is_free_first():
    """Each worker holds a second chunk, so that it never waits between two,
    only while there is a chunk for every worker: the last ones must not
    queue behind a slow worker's chunk while another worker is idle."""
    import contextlib

    from vantrel_cli import pool

    class Noted(pool.Worker):  # a worker that only notes what it is handed
        def send_number(self, number):
            pass

        def finish(self):
            pass

    class Starter:
        @contextlib.contextmanager
        def starting(self, begin, work):
            yield

        def start(self, others):
            return Noted(len(others))

    workers = pool.Workers(2, 5, pool_work.begin, pool_work.returned, Starter())
    workers.start()
    fast, slow = workers.workers
    assert (fast.held, slow.held) == ([0, 2], [1, 3])

    def finished(worker, number):  # as Workers.results does with a reply
        worker.held.remove(number)
        workers.top_up(worker)

    finished(fast, 0)
    assert fast.held == [2]  # chunk 4 is not queued behind chunk 2
    finished(fast, 2)
    assert (fast.held, slow.held) == ([4], [1, 3])
