#!/usr/bin/env bash
# The code's form: ruff's checks and ruff's formatting over the Python code (the
# command, the module's helper, the stubs, tests, benchmarks, examples, the
# figure's script), and clang-format with .clang-format over the C++ code (src/,
# tests/engine, tests/fuzz, benchmarks). The tools' versions are pinned here, so
# that every machine formats alike. Exits non-zero if a check finds anything or
# a file is not formatted as the tools would format it.
#
#     bash scripts/lint.sh         checks, changes nothing
#     bash scripts/lint.sh --fix   applies ruff's safe fixes and both formatters
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

LINT_TOOLS=("ruff==0.17.7" "clang-format==23.1.5")
PYTHON_CODE=(benchmarks docs/make_layout_figure.py examples scripts src/cli src/python stubs tests)
CXX_DIRS=(src tests/engine tests/fuzz benchmarks)

case "${1:-}" in
    "") fix= ;;
    --fix) fix=1 ;;
    *) echo "usage: bash scripts/lint.sh [--fix]" >&2; exit 2 ;;
esac

tools=$VENVS/lint
make_venv "$(base_python)" "$tools" pip "${LINT_TOOLS[@]}"
mapfile -t cxx_files < <(find "${CXX_DIRS[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)

status=0
if [ -n "$fix" ]; then
    # Every tool runs; a finding that ruff cannot fix by itself is listed and
    # makes the exit status non-zero.
    "$tools/bin/ruff" check --fix "${PYTHON_CODE[@]}" || status=1
    "$tools/bin/ruff" format "${PYTHON_CODE[@]}" || status=1
    "$tools/bin/clang-format" -i "${cxx_files[@]}" || status=1
    exit "$status"
fi

say "ruff check"
"$tools/bin/ruff" check "${PYTHON_CODE[@]}" || status=1
say "ruff format --check"
"$tools/bin/ruff" format --check "${PYTHON_CODE[@]}" || status=1
say "clang-format --dry-run -Werror (${#cxx_files[@]} files)"
"$tools/bin/clang-format" --dry-run -Werror "${cxx_files[@]}" || status=1
exit "$status"
