#!/usr/bin/env bash
# Renders the emblem and the icons, in every size desktops ask for and as SVG, from
# tools/images/emblem.mvg. Needs Debian's imagemagick (/usr/bin/convert).
# The output is byte-for-byte the same on every run, so the committed images
# can be checked by regenerating them: tools/make-images.sh && git diff --exit-code
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# /usr/bin explicitly: a stand-in `convert` may sit earlier on PATH.
CONVERT="${CONVERT:-/usr/bin/convert}"
# DEST (default: the repository) lets a check render into a scratch folder.
DEST="${DEST:-$ROOT}"
ART="$ROOT/tools/images/emblem.mvg"
EMBLEM="$DEST/src/vendor/img/vyrn-emblem-512.png"
ICONS="$DEST/shell/icons/hicolor"
CREAM='#FFF8E7'

if [ ! -x "$CONVERT" ]; then
  echo "make-images: $CONVERT is missing (apt-get install imagemagick)" >&2
  exit 1
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# No timestamps or other per-run text in the files.
STABLE=(-strip +set date:create +set date:modify
        -define png:exclude-chunks=date,time,tIME,tEXt,zTXt,iTXt)
# 8-bit RGBA even where every pixel is opaque.
RGBA=(-depth 8 -define png:bit-depth=8 -define png:color-type=6)

draw() { # mvg-file output
  "$CONVERT" -size 512x512 xc:none -draw "$(grep -v '^#' "$1")" "$2"
}

draw "$ART" "$WORK/art.png"

# Small icons: fine lines would blur away, so leave out the "detail:"
# sections, thicken the outlines and frame the lotus and flame alone.
awk 'BEGIN { RS = ""; ORS = "\n\n" } !/^# detail:/' "$ART" |
  sed -e 's/^stroke-width 4$/stroke-width 11/' -e 's/^stroke-width 2$/stroke-width 5/' \
  > "$WORK/small.mvg"
draw "$WORK/small.mvg" "$WORK/small-full.png"
"$CONVERT" "$WORK/small-full.png" -crop 344x344+84+68 +repage "$WORK/small.png"

mkdir -p "$(dirname "$EMBLEM")" "$ICONS"
"$CONVERT" "$WORK/art.png" "${STABLE[@]}" "${RGBA[@]}" -interlace PNG "PNG32:$EMBLEM"

icon() { # size output
  local art="$WORK/art.png" side=512
  if [ "$1" -le 48 ]; then art="$WORK/small.png"; side=344; fi
  "$CONVERT" -size "${side}x${side}" "xc:$CREAM" "$art" -composite \
    -filter Lanczos -resize "$1x$1" -alpha on \
    "${STABLE[@]}" "${RGBA[@]}" -interlace none "PNG32:$2"
}

for size in 16 22 24 32 48 64 128 256 512; do
  icon "$size" "$ICONS/${size}x${size}.png"
done
# The scalable icon is the full drawing on the same cream ground.
awk -v ground="$CREAM" -f "$ROOT/tools/images/mvg-to-svg.awk" "$ART" > "$ICONS/scalable.svg"
