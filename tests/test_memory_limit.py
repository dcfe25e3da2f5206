"""Embedding and removal in a process that runs out of address space: each call
either returns the full, right document or raises, and the process lives on."""

from __future__ import annotations

import json
import subprocess
import sys
import textwrap

import pytest
from outcomes import sanitized

pytestmark = pytest.mark.skipif(
    sanitized(),
    reason="AddressSanitizer reserves terabytes of shadow memory, so "
    "an address-space limit stops it rather than the module",
)

# Runs in a child process: builds a document around one large stored member,
# then calls each function under address-space limits from tight to roomy.
CHILD = textwrap.dedent("""
    import hashlib, json, resource, sys
    import vantrel
    from messages import MANIFEST_BYTES
    from zipbuild import Member, build

    SIZE = 96 << 20
    doc = build([Member(b"big.bin", bytes(SIZE)), Member(MANIFEST_BYTES, b"old"),
                 Member(b"small.txt", b"small")]).data
    store = b"new manifest store" * 100
    calls = {
        "embed_manifest": lambda: vantrel.embed_manifest(doc, store),
        "remove_manifest": lambda: vantrel.remove_manifest(doc),
    }
    # What each call returns with memory to spare, as a digest, so that checking a
    # result under the limit needs no further copy.
    expected = {name: hashlib.sha256(call()).hexdigest() for name, call in calls.items()}

    def address_space():
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    results = []
    for name, call in calls.items():
        for headroom_mib in (8, 48, 120, 200, 320, 1024):
            resource.setrlimit(resource.RLIMIT_AS, (address_space() + (headroom_mib << 20), hard))
            try:
                result = call()
            except MemoryError as error:
                outcome = "MemoryError"
            except BaseException as error:
                outcome = f"{type(error).__name__}: {error}"
            else:
                digest = hashlib.sha256(result).hexdigest()
                outcome = "result" if digest == expected[name] else "wrong result"
                del result
            resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
            results.append((name, headroom_mib, outcome))
    print(json.dumps(results))
""")


@pytest.mark.skipif(
    not sys.platform.startswith("linux"), reason="Linux only: RLIMIT_AS, and the address space in /proc/self/status"
)
def test_out_of_memory_raises_and_never_returns_part_of_a_document():
    child = subprocess.run(
        [sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=300, cwd=__file__.rsplit("/", 1)[0]
    )
    assert child.returncode == 0, child.stderr[-2000:]
    results = json.loads(child.stdout)
    for name in ("embed_manifest", "remove_manifest"):
        outcomes = [outcome for call, _, outcome in results if call == name]
        # The result object is the one copy the module cannot do without: when the
        # interpreter cannot create it, the call fails as an internal failure.
        assert set(outcomes) <= {"result", "MemoryError", "InternalFailure: Python API call failed"}, results
        assert outcomes[0] == "MemoryError", results
        assert outcomes[-1] == "result", results
