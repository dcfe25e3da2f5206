#!/usr/bin/env bash
# A contributor's loop: builds the abi3 wheel (incrementally, in build/), installs
# it with the test extra into .venv/quick-VERSION and runs the Python suite on one
# CPython (the base interpreter unless PYTHON names another); any arguments go to
# pytest:
#
#     bash scripts/quick.sh                         the whole suite
#     bash scripts/quick.sh --smoke                 the smoke set
#     PYTHON=python3.9 bash scripts/quick.sh -k cli
#
# Tools the interop tests need and the machine lacks skip their tests, and
# pytest names them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

ensure_compiler
python=${PYTHON:-$(base_python)}
env=$VENVS/quick-$(python_version "$python")
wheel=$(build_wheel)
make_test_venv "$python" "$env"
"$env/bin/python" -m pip install -q --force-reinstall --no-deps "$wheel"
# From tests/, so that nothing in the checkout shadows the installed module.
cd tests
exec "../$env/bin/python" -m pytest -q -p no:cacheprovider --basetemp="../build/pytest-quick" "$@"
