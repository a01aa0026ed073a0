#!/usr/bin/env bash
# Formats the C++ sources of the repository with the style in .clang-format (clang-format 14).
#   bash scripts/format.sh [--check] [path...]
# Without paths it formats engine/, tool/, tests/ and bench/; with --check it changes nothing and exits with 1 when
# a file is not formatted. Generated sources (the parser bison writes) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format)}"
mode=(-i)
if [[ "${1:-}" == "--check" ]]; then
    mode=(--dry-run -Werror)
    shift
fi
paths=("$@")
if [[ ${#paths[@]} -eq 0 ]]; then
    paths=(engine tool tests bench)
fi
git ls-files -z -- "${paths[@]}" | grep -zE '\.(cpp|h|inc)$' | grep -zv '\.tab\.' | xargs -0 -r "$formatter" "${mode[@]}"
