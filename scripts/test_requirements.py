"""Prints what the test suite needs beside the module, one requirement a line:
the "test" extra of pyproject.toml, the one list that every step of
scripts/test.sh installs (on the host, in the chroots, from the sdist).

    python scripts/test_requirements.py [PYPROJECT]

Needs CPython 3.11 or later (tomllib); the scripts run it with the base
interpreter, whatever interpreter the suite then runs on."""

import sys
from pathlib import Path

import tomllib

path = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "pyproject.toml")
with path.open("rb") as file:
    print("\n".join(tomllib.load(file)["project"]["optional-dependencies"]["test"]))
