"""Large results: rebuilt documents and copies of large stores, written into
memory the allocator hands out again and into fresh pages. Each must give the
bytes of a reference built another way (zipbuild's field-by-field archives,
slicing), in a loop and as the first call in a fresh process."""

from __future__ import annotations

import hashlib
import json
import os
import random
import subprocess
import sys
from typing import Callable, Dict, Tuple

import pytest
import vantrel
from zipbuild import Member, build

MANIFEST = b"META-INF/content_credential.c2pa"
MiB = 1 << 20

# 40 MiB is past glibc's largest mmap threshold, so it is fresh memory even in a
# loop, while 1 and 6 MiB may be memory the allocator hands out again.
SIZES = [pytest.param(1 * MiB, id="1MiB"), pytest.param(6 * MiB, id="6MiB"), pytest.param(40 * MiB, id="40MiB")]


def members(size: int) -> list:
    """Members of about size bytes in all, of uneven lengths, from a fixed seed."""
    rng = random.Random(size)
    data = rng.randbytes(size)
    cuts = sorted(rng.sample(range(1, size), 6))
    bounds = zip([0] + cuts, cuts + [size])
    return [Member(f"part/{i}.bin".encode(), data[a:b]) for i, (a, b) in enumerate(bounds)]


def cases(size: int) -> Dict[str, Tuple[Callable[[], bytes], bytes]]:
    """Each call on a document of about size bytes, with the reference it must
    equal."""
    body = members(size)
    store = random.Random(-size).randbytes(4099)
    old = Member(MANIFEST, b"old store")
    carrying = build(body + [old]).data
    expected_embedded = build(body + [Member(MANIFEST, store)]).data
    large_store = random.Random(size + 1).randbytes(size)
    holding = build(body[:1] + [Member(MANIFEST, large_store)] + body[1:2])
    start = holding.data_starts[1]
    return {
        "embed": (lambda: vantrel.embed_manifest(build(body).data, store), expected_embedded),
        "replace": (lambda: vantrel.embed_manifest(carrying, store), expected_embedded),
        "remove": (lambda: vantrel.remove_manifest(carrying), build(body).data),
        "read": (lambda: vantrel.read_manifest(holding.data), holding.data[start : start + len(large_store)]),
    }


def digests(size: int) -> Dict[str, str]:
    """What each call gives, first call of its kind in this process."""
    return {name: hashlib.sha256(call()).hexdigest() for name, (call, _) in cases(size).items()}


@pytest.mark.parametrize("size", SIZES)
def test_every_call_gives_the_reference_bytes(size):
    for name, (call, expected) in cases(size).items():
        first, again = call(), call()
        assert first == expected, name
        # The second call may get memory the first one gave back, resident now.
        assert again == expected, name


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import test_large_results
print(json.dumps(test_large_results.digests(int(sys.argv[2]))))
"""


@pytest.mark.parametrize("size", SIZES)
def test_fresh_process_gives_the_same_bytes(size):
    """A fresh process's first calls get fresh pages."""
    here = os.path.dirname(os.path.abspath(__file__))
    run = subprocess.run([sys.executable, "-c", CHILD, here, str(size)], capture_output=True, text=True, check=True)
    expected = {name: hashlib.sha256(reference).hexdigest() for name, (_, reference) in cases(size).items()}
    assert json.loads(run.stdout) == expected
