"""The packages the suite needs beside the module (the "test" extra of
pyproject.toml). A test whose package is missing skips, unless
VANTREL_REQUIRE_PACKAGES is set (every step of scripts/test.sh sets it, and
installs the extra): then it fails, so that no step passes with a test left
out for want of a package that another step has."""

from __future__ import annotations

import os
from types import ModuleType

import pytest


def needed(name: str) -> ModuleType:
    """The module, imported; a skip, or under the test command a failure, without it."""
    reason = f"{name} is not installed (the test extra of pyproject.toml has it)"
    if os.environ.get("VANTREL_REQUIRE_PACKAGES"):
        try:
            return __import__(name)
        except ImportError as error:
            pytest.fail(f"{reason}: {error}", pytrace=False)
    return pytest.importorskip(name, reason=reason)
