"""The packages the suite needs beside the module (the "test" extra of
pyproject.toml). A test whose package is not installed skips, unless
VANTREL_REQUIRE_PACKAGES is set (every step of scripts/test.sh sets it, and
installs the extra): then it fails, so that no step passes with a test left
out for want of a package that another step has. A package that is
installed but does not import where the test runs (the Windows stand-in
hides modules that it imports) skips with its error."""

from __future__ import annotations

import importlib
import importlib.util
import os
from types import ModuleType

import pytest


def needed(name: str) -> ModuleType:
    """The module, imported; a skip, or under the test command a failure, without it."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        if importlib.util.find_spec(name) is not None:
            pytest.skip(f"{name} does not import here: {error}", allow_module_level=True)
        reason = f"{name} is not installed (the test extra of pyproject.toml has it)"
        if os.environ.get("VANTREL_REQUIRE_PACKAGES"):
            pytest.fail(f"{reason}: {error}", pytrace=False)
        pytest.skip(reason, allow_module_level=True)
