#!/usr/bin/env bash
# The program itself on bench's generated tree: wall and processor time and peak memory of a whole run, then the
# level-0 PSNR of its DXT atlases over visible texels against a bake of the same sets in uncompressed ARGB (the
# placement is the same: only the texel format differs). SHEETCOOK_BUILD_DIR picks another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="${SHEETCOOK_BUILD_DIR:-build/default}"
cmake --build "$build_dir" --target sheetcook generator_bench atlas_psnr >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
SHEETCOOK_BENCH_TREE="$work/tree" "$build_dir/bench/generator/generator_bench" --benchmark_filter=BM_Index >/dev/null 2>&1
sed 's/AF_DXT[135]/AF_A8R8G8B8/g' "$work/tree/sets.xml" >"$work/tree/reference_sets.xml"
mkdir -p "$work/out" "$work/reference"
for run in 1 2 3; do
    rm -rf "$work/out" && mkdir -p "$work/out"
    /usr/bin/time -f "run $run: %e s wall, %U s user, %S s system, %M KB peak" \
        "$build_dir/tool/run/sheetcook" "$work/tree/textures/" "$work/tree/sets.xml" "$work/out/" >/dev/null
done
"$build_dir/tool/run/sheetcook" "$work/tree/textures/" "$work/tree/reference_sets.xml" "$work/reference/" >/dev/null
"$build_dir/bench/generator/atlas_psnr" "$work/out" "$work/reference" | tail -1
