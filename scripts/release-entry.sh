#!/usr/bin/env bash
# bash scripts/release-entry.sh VERSION [CHANGELOG]: whether the changelog
# (CHANGELOG.md unless named) has an entry for VERSION that is released: a
# heading "## VERSION (DATE)" that does not say unreleased. The release
# workflow runs it before publishing a tag; scripts/check-release.sh tries it.
set -euo pipefail
cd "$(dirname "$0")/.."
version=${1:?usage: bash scripts/release-entry.sh VERSION [CHANGELOG]}
changelog=${2:-CHANGELOG.md}

heading=$(awk -v version="$version" '$1 == "##" && $2 == version { print; exit }' "$changelog")
if [ -z "$heading" ]; then
    echo "$changelog has no entry for $version: a heading \"## $version (DATE)\"" >&2
    exit 1
fi
case "${heading,,}" in
    *unreleased*)
        echo "$changelog: \"$heading\": $version is not released yet; give its entry the release date" >&2
        exit 1
        ;;
esac
echo "$changelog: $heading"
