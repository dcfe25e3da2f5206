"""One digest of what every function of vantrel and vantrel_c2pa returns or
raises on a set of inputs: a refactoring that changes no behaviour leaves it
the same. The inputs are the kept fuzz regressions, the seed corpus of
tests/fuzz/make_seeds.py (crafted archives and those of every ZIP tool
installed) and every file under the directories named (a fuzz corpus, say).

    python scripts/outcome_digest.py --seeds SEEDS [DIR...]

The seeds are made into SEEDS when it does not exist and read from it when it
does: the tools write file times, so seeds made afresh differ from run to run.
Run it with the module installed, before and after the change, with the same
SEEDS and directories: it prints the number of inputs and calls, then the digest.
"""

from __future__ import annotations

import argparse
import hashlib
import subprocess
import sys
from pathlib import Path

import vantrel
import vantrel_c2pa

ROOT = Path(__file__).resolve().parent.parent
STORE = b"\x00a manifest store\xff" * 4


def outcome(function, *args) -> bytes:
    """What a caller observes of one call: its result, or its exception's type and args."""
    try:
        result = function(*args)
    except Exception as error:  # noqa: BLE001 - every outcome counts
        result = (type(error).__name__, error.args)
    if isinstance(result, bytes):
        return b"bytes " + hashlib.sha256(result).digest()
    return repr(result).encode()


CALLS = {
    "embed_manifest": lambda doc: outcome(vantrel.embed_manifest, doc, STORE),
    "embed_manifest, empty store": lambda doc: outcome(vantrel.embed_manifest, doc, b""),
    "read_manifest": lambda doc: outcome(vantrel.read_manifest, doc),
    "remove_manifest": lambda doc: outcome(vantrel.remove_manifest, doc),
    "collection_members": lambda doc: outcome(vantrel.collection_members, doc),
    "central_directory_range": lambda doc: outcome(vantrel.central_directory_range, doc),
    "verify": lambda doc: outcome(vantrel.verify, doc),
    "hashed_ranges": lambda doc: outcome(vantrel_c2pa.hashed_ranges, doc),
}


def inputs(directories: list[Path]) -> list[bytes]:
    """Every file's bytes, sorted by their digest so that the order of a walk
    plays no part; the same bytes twice count once."""
    found = {}
    for directory in directories:
        for path in directory.rglob("*"):
            if path.is_file() and path.name != "README.md":
                data = path.read_bytes()
                found[hashlib.sha256(data).digest()] = data
    return [found[key] for key in sorted(found)]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seeds", type=Path, required=True, help="where the seed corpus is, or is made")
    parser.add_argument("directories", type=Path, nargs="*", help="more inputs")
    options = parser.parse_args()
    if not options.seeds.exists():
        subprocess.run(
            [sys.executable, str(ROOT / "tests" / "fuzz" / "make_seeds.py"), str(options.seeds)],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    docs = inputs([ROOT / "tests" / "fuzz" / "regressions", options.seeds, *options.directories])
    digest = hashlib.sha256()
    for doc in docs:
        digest.update(hashlib.sha256(doc).digest())
        for name, call in CALLS.items():
            digest.update(name.encode() + b"\0" + call(doc) + b"\0")
    print(f"{len(docs)} inputs, {len(docs) * len(CALLS)} calls")
    print(digest.hexdigest())


if __name__ == "__main__":
    main()
