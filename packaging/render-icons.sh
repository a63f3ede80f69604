#!/bin/sh
# Renders the committed PNG images from their SVG sources. Needed only when an
# SVG changes; the build itself uses the committed PNGs.
# Requires rsvg-convert (Debian package librsvg2-bin).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
src="$top/app/resources/src"
out="$top/app/resources"

render() { # svg size png
  rsvg-convert -w "$2" -h "$2" "$1" -o "$3"
}

for name in ico1 folder-blue help; do
  render "$src/$name.svg" 32 "$out/$name.png"
  render "$src/$name.svg" 64 "$out/$name@2x.png"
done
render "$src/folder-grey.svg" 48 "$out/folder-grey.png"
render "$src/folder-grey.svg" 96 "$out/folder-grey@2x.png"

for size in 16 32 48 128; do
  mkdir -p "$top/packaging/icons/${size}x${size}"
  render "$src/ico1.svg" "$size" "$top/packaging/icons/${size}x${size}/files-search.png"
done
