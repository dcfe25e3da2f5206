"""Importing a module of the package in a sub-interpreter, after the main
interpreter of a fresh process has imported it."""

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
import {module}
_testcapi.run_in_subinterp(code % (sys.path, write_end))
os.close(write_end)
print(os.read(read_end, 4096).decode())
import {module} as again
assert again is {module}
"""


def import_in_subinterpreter(module: str) -> str:
    """What the sub-interpreter's import gave: "imported" or "ImportError: ..."."""
    probe = subprocess.run([sys.executable, "-c", "import _testcapi; _testcapi.run_in_subinterp"],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this Python has no _testcapi.run_in_subinterp")
    result = subprocess.run([sys.executable, "-c", _SCRIPT.format(module=module)],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()
