#!/usr/bin/env bash
# Installs what is missing, builds the optimised preset and runs sheetcook on the shipped examples, writing every
# output below out/examples/ in the repository. SHEETCOOK_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${SHEETCOOK_BUILD_DIR:-build/default}"
cmake --preset default -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target sheetcook
rm -rf out/examples
mkdir -p out/examples
status=0
"$build_dir/tool/run/sheetcook" -v examples/textures examples/atlas_sets.xml out/examples || status=$?
echo
echo "sheetcook exited with $status. Outputs below $(pwd)/out/examples:"
(cd out/examples && find . -type f | sed 's|^\./|  |' | sort)
exit "$status"
