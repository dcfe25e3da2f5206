#!/usr/bin/env bash
# The documentation site: the pages under docs/, as mkdocs.yml lays them out,
# built into build/site with mkdocs-material. --strict makes a broken link, a
# missing anchor or a page outside the navigation fail the build, and so does a
# code line wider than the page shows (below).
#
#     bash scripts/docs.sh           builds build/site (open build/site/index.html)
#     bash scripts/docs.sh serve     serves the site at http://127.0.0.1:8000 while you edit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# What builds the site, pinned: Material for MkDocs is in maintenance until its
# end of life, and the site moves to its successor before then
# (docs/development.md, "The documentation site").
DOCS_TOOLS=("mkdocs-material==9.8.2" "mkdocs==1.6.1" "pymdown-extensions==14.0" "Markdown==3.11.4"
    "Pygments==2.21.0")
# The columns of code that Material shows without scrolling in its widest
# layout, both sidebars open: 34.4rem of text less 2.35em of padding, in Roboto
# Mono at 0.68rem, 0.6em a character, is 80.4.
CODE_COLUMNS=80

tools=$VENVS/docs
make_venv "$(base_python)" "$tools" pip "${DOCS_TOOLS[@]}"
# mkdocs-material prints its end-of-life notice on every build; the
# Development page says what this site does about it.
export NO_MKDOCS_2_WARNING=1

# check_code_width: every line of a fenced code block, on the pages and in the
# README (the package index's page), fits CODE_COLUMNS; names each that does not.
check_code_width() {
    "$tools/bin/python" - "$CODE_COLUMNS" README.md docs/*.md <<'PY'
import re
import sys

columns, pages = int(sys.argv[1]), sys.argv[2:]
wide = []
for page in pages:
    fence = None
    for number, line in enumerate(open(page, encoding="utf-8").read().splitlines(), 1):
        opening = re.match(r" *(`{3,}|~{3,})", line)
        if fence is None and opening:
            fence = opening.group(1)
        elif fence is not None and line.strip() == fence:
            fence = None
        elif fence is not None and len(line) > columns:
            wide.append(f"{page}:{number}: {len(line)} columns")
print(*wide, sep="\n")
if wide:
    sys.exit(f"{len(wide)} code lines are wider than the {columns} columns the pages show: wrap them")
PY
}

case "${1:-}" in
    "") check_code_width; "$tools/bin/mkdocs" build --strict ;;
    serve) "$tools/bin/mkdocs" serve --strict ;;
    *) echo "usage: bash scripts/docs.sh [serve]" >&2; exit 2 ;;
esac
