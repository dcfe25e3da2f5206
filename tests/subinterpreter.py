"""Importing a module of the package in a sub-interpreter, after the main
interpreter of a fresh process has imported it (or another module first), or
before it, and then in the main interpreter again."""

from __future__ import annotations

import json
import subprocess
import sys

import pytest

# The sub-interpreter's import of {module}, its outcome written to a pipe.
_IMPORT_IN_A_SUB_INTERPRETER = """code = '''
import os, sys
sys.path[:] = %r
try:
    import {module}
    outcome = "imported"
except ImportError as error:
    outcome = "ImportError: " + str(error)
os.write(%d, outcome.encode())
'''
"""

_SCRIPT = (
    """
import _testcapi, os, sys
read_end, write_end = os.pipe()
"""
    + _IMPORT_IN_A_SUB_INTERPRETER
    + """import {first}
_testcapi.run_in_subinterp(code % (sys.path, write_end))
os.close(write_end)
print(os.read(read_end, 4096).decode())
import {module} as again
import {module}
assert again is {module}
"""
)


_FIRST_SCRIPT = (
    """
import _testcapi, json, os, sys
read_end, write_end = os.pipe()
"""
    + _IMPORT_IN_A_SUB_INTERPRETER
    + """before = set(sys.modules)
_testcapi.run_in_subinterp(code % (sys.path, write_end))
os.close(write_end)
outcome = os.read(read_end, 4096).decode()
added = sorted(name for name in set(sys.modules) - before if name.startswith("vantrel"))
try:
    import {module}
    again = "imported"
except ImportError as error:
    again = "ImportError: " + str(error)
print(json.dumps({{"outcome": outcome, "added": added, "again": again}}))
"""
)


def _needs_run_in_subinterp() -> None:
    probe = subprocess.run([sys.executable, "-c", "import _testcapi; _testcapi.run_in_subinterp"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this Python has no _testcapi.run_in_subinterp")


def sub_interpreter_first(module: str) -> dict:
    """A fresh process whose first import of module is a sub-interpreter's:
    what that import gave ("outcome"), the package's modules that it added to
    the main interpreter's sys.modules ("added"), and what the main
    interpreter's import of module gave afterwards ("again")."""
    _needs_run_in_subinterp()
    result = subprocess.run(
        [sys.executable, "-c", _FIRST_SCRIPT.format(module=module)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def import_in_subinterpreter(module: str, first: str | None = None) -> str:
    """What the sub-interpreter's import gave: "imported" or "ImportError: ...".
    The main interpreter imports first (module itself by default) before, and
    module after; that import must succeed."""
    _needs_run_in_subinterp()
    result = subprocess.run(
        [sys.executable, "-c", _SCRIPT.format(module=module, first=first or module)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()
