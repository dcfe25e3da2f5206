"""Importing a module of the package in a sub-interpreter, after the main
interpreter of a fresh process has imported it (or another module first), and
then in the main interpreter again."""

from __future__ import annotations

import subprocess
import sys

import pytest

_SCRIPT = """
import _testcapi, os, sys
read_end, write_end = os.pipe()
code = '''
import os, sys
sys.path[:] = %r
try:
    import {module}
    outcome = "imported"
except ImportError as error:
    outcome = "ImportError: " + str(error)
os.write(%d, outcome.encode())
'''
import {first}
_testcapi.run_in_subinterp(code % (sys.path, write_end))
os.close(write_end)
print(os.read(read_end, 4096).decode())
import {module} as again
import {module}
assert again is {module}
"""


def import_in_subinterpreter(module: str, first: str | None = None) -> str:
    """What the sub-interpreter's import gave: "imported" or "ImportError: ...".
    The main interpreter imports first (module itself by default) before, and
    module after; that import must succeed."""
    probe = subprocess.run([sys.executable, "-c", "import _testcapi; _testcapi.run_in_subinterp"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this Python has no _testcapi.run_in_subinterp")
    result = subprocess.run(
        [sys.executable, "-c", _SCRIPT.format(module=module, first=first or module)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()
