#!/usr/bin/env bash
# Writes the page files of a revision into a folder that CAJA_UI_DIR (and the benchmarks'
# --ui) can serve, so that two versions of the page are measured against one server:
#   bench/page/page_folder.sh <revision, or "." for the working tree> <folder>
set -euo pipefail
rev="$1"
out="$(realpath -m "$2")"
top="$(git rev-parse --show-toplevel)"
src="$(mktemp -d)"
trap 'rm -rf "$src"' EXIT
if [ "$rev" = "." ]; then
  cp -r "$top/ui" "$src/ui"
else
  git -C "$top" archive "$rev" ui | tar -x -C "$src"
fi
mkdir -p "$out"
# The screens in the order the build joins them.
screens="$(sed -n '/set(ZELMOR_UI_SCREENS/,/)/p' "$src/ui/ui_files.cmake" | tr -d '()' |
  sed 's/set\s*ZELMOR_UI_SCREENS//' | tr -s ' \n' ' ')"
styles=()
scripts=()
for s in $screens; do
  [ -f "$src/ui/src/$s.css" ] && styles+=("$src/ui/src/$s.css")
  [ -f "$src/ui/src/$s.js" ] && scripts+=("$src/ui/src/$s.js")
done
join() { local IFS='|'; echo "$*"; }
cmake -DOUTPUT="$out/index.html" -DSKELETON="$src/ui/src/skeleton.html" \
  "-DSTYLES=$(join "${styles[@]}")" "-DSCRIPTS=$(join "${scripts[@]}")" \
  -P "$top/cmake/embed_files_page.cmake"
for f in icon-192.png icon-512.png icon.svg manifest.webmanifest menu.html sw.js; do
  cp "$src/ui/$f" "$out/$f"
done
echo "page files of $rev in $out"
