#!/usr/bin/env bash
# Peak memory and time of the program baking one large texture: a SIDE x SIDE 32-bit TGA (a smooth pattern with
# noise) alone in a DXT5 atlas set with the full mip chain. The peak should stay below three times the texture's
# RGBA8 size plus the atlas chain. Usage: large_texture_peak.sh [SIDE, default 8192]; SHEETCOOK_BUILD_DIR picks
# another build folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
side="${1:-8192}"
build_dir="${SHEETCOOK_BUILD_DIR:-build/default}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/textures"
python3 - "$work/textures/big.tga" "$side" <<'PY'
import random, sys
path, side = sys.argv[1], int(sys.argv[2])
random.seed(side)
noise = [random.getrandbits(4) for _ in range(4096)]
red = bytes(((k >> 5) + noise[k % 4096]) & 255 for k in range(2 * side))
blue = bytes(((k >> 6) + noise[(k * 3) % 4096]) & 255 for k in range(2 * side))
with open(path, "wb") as out:
    out.write(bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, side & 255, side >> 8, side & 255, side >> 8, 32, 0x28]))
    row = bytearray(side * 4)
    row[3::4] = bytes([255]) * side
    for y in range(side):
        shift = (y * 7) % side
        row[2::4] = red[shift:shift + side]
        row[1::4] = bytes([(y >> 5) & 255]) * side
        row[0::4] = blue[y:y + side]
        out.write(row)
PY
echo "<sets><atlas name=\"big\" width=\"$side\" height=\"$side\" texel_format=\"AF_DXT5\"><t name=\"big\"/></atlas></sets>" \
    >"$work/sets.xml"
/usr/bin/time -f "$side x $side DXT5 with mips: %e s wall, %U s user, %M KB peak" \
    "$build_dir/tool/run/sheetcook" "$work/textures" "$work/sets.xml" "$work/out" >/dev/null
ls "$work/out/big/atlas.dds" >/dev/null
