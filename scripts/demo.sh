#!/usr/bin/env bash
# Builds and installs vantrel into .venv/demo, then runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_compiler
say "building the abi3 wheel"
wheel=$(build_wheel)
say "installing $(basename "$wheel")"
make_venv "$(base_python)" "$VENVS/demo" pip
"$VENVS/demo/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
say "demo"
"$VENVS/demo/bin/python" examples/demo.py
