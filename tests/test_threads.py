"""Many threads calling every function on the same bytes objects at once see
exactly what one thread sees."""

from __future__ import annotations

import sys
import threading

import pytest

from outcomes import CALLS, outcome

THREADS = 16
ROUNDS = 20


@pytest.fixture
def frequent_switches():
    # Hand the interpreter lock from thread to thread as often as it allows.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_threads_agree_with_one_thread(frequent_switches):
    calls = list(CALLS.items())
    expected = {key: outcome(*call) for key, call in calls}
    start = threading.Barrier(THREADS)
    mismatches = []

    def work(offset):
        start.wait()
        for round_ in range(ROUNDS):
            # Each thread walks the calls from its own starting point, so that
            # different functions run side by side on the same inputs.
            for i in range(len(calls)):
                key, call = calls[(i + offset + round_) % len(calls)]
                got = outcome(*call)
                if got != expected[key]:
                    mismatches.append((key, got))

    threads = [threading.Thread(target=work, args=(n * 7,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not mismatches[:5]
