#!/usr/bin/env bash
# The documentation site: the pages under docs/, as mkdocs.yml lays them out,
# built into build/site with mkdocs-material. --strict makes a broken link, a
# missing anchor or a page outside the navigation fail the build.
#
#     bash scripts/docs.sh           builds build/site (open build/site/index.html)
#     bash scripts/docs.sh serve     serves the site at http://127.0.0.1:8000 while you edit
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

tools=$VENVS/docs
make_venv "$(base_python)" "$tools" pip "mkdocs-material==9.8.2"
# mkdocs-material prints a notice about its future on every build; it says
# nothing about this site.
export NO_MKDOCS_2_WARNING=1
case "${1:-}" in
    "") "$tools/bin/mkdocs" build --strict ;;
    serve) "$tools/bin/mkdocs" serve --strict ;;
    *) echo "usage: bash scripts/docs.sh [serve]" >&2; exit 2 ;;
esac
