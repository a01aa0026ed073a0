#!/usr/bin/env bash
# Formats the C++ sources of the repository with the style in .clang-format (clang-format 14).
#   bash scripts/format.sh [--check] [path...]
# Without paths it formats engine/, tool/, tests/ and bench/; with --check it changes nothing and exits with 1 when
# a file is not formatted. Generated sources (the parser bison writes) are left alone. CLANG_FORMAT names another
# clang-format binary.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter="${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}"
if [[ -n "${CLANG_FORMAT:-}" ]] && ! command -v "$CLANG_FORMAT" >/dev/null; then
    echo "format.sh: CLANG_FORMAT names '$CLANG_FORMAT', which cannot be run." >&2
    exit 1
fi
if [[ -z "$formatter" ]]; then
    echo "format.sh: clang-format is missing: neither clang-format-14 nor clang-format is on the PATH." >&2
    echo "Install clang-format 14 (on Debian or Ubuntu: sudo apt-get install clang-format-14), or set CLANG_FORMAT to" \
        "a clang-format 14 binary." >&2
    exit 1
fi
mode=(-i)
if [[ "${1:-}" == "--check" ]]; then
    mode=(--dry-run -Werror)
    shift
fi
paths=("$@")
if [[ ${#paths[@]} -eq 0 ]]; then
    paths=(engine tool tests bench)
fi
sources=()
while IFS= read -r -d '' file; do
    sources+=("$file")
done < <(git ls-files -z -- "${paths[@]}" | grep -zE '\.(cpp|h|inc)$' | grep -zv '\.tab\.' || true)
if [[ ${#sources[@]} -eq 0 ]]; then
    echo "format.sh: no C++ sources known to git under: ${paths[*]}" >&2
    exit 1
fi
"$formatter" "${mode[@]}" "${sources[@]}"
