#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: install_test.sh <build folder>
# Both programs in bin, the launcher in share/applications (valid for desktop-file-validate,
# named and filed as a shop's menu shows it, its StartupWMClass the class the installed
# program gives its window, so a dock shows one icon for it), and the icon it names in the
# hicolor theme, with a transparent background.
set -euo pipefail

build=$1
for tool in desktop-file-validate identify convert xvfb-run xwininfo curl; do
  command -v "$tool" >/dev/null || { echo "falta $tool (scripts/install-deps)" >&2; exit 1; }
done
work=$(mktemp -d)
suite="install test"
source "$(dirname "$0")/../shell/script_lib.sh"

prefix=$work/prefijo
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>"$work/install.err" \
  || fail "cmake --install failed"

for program in zelmor-pos pos-api; do
  [ -x "$prefix/bin/$program" ] || fail "no $prefix/bin/$program"
done
# The installed program is the real one: it answers its usage line.
rc=0
"$prefix/bin/pos-api" --desconocida >/dev/null 2>"$work/usage.out" || rc=$?
[ "$rc" = 2 ] && grep -q '^uso: pos-api' "$work/usage.out" || fail "installed pos-api answered $rc"
ok "zelmor-pos and pos-api in bin"

launcher=$prefix/share/applications/mx.zelmor.pos.desktop
[ -f "$launcher" ] || fail "no launcher in share/applications"
desktop-file-validate "$launcher" >"$work/validate.err" 2>&1 || fail "desktop-file-validate"
[ ! -s "$work/validate.err" ] || fail "desktop-file-validate warns: $(cat "$work/validate.err")"
key() { sed -n "s/^$1=//p" "$launcher"; }
[ "$(key Name)" = "Zelmor POS" ] || fail "Name=$(key Name)"
[ "$(key Exec)" = "zelmor-pos" ] || fail "Exec=$(key Exec)"
[ "$(key Categories)" = "Office;Finance;" ] || fail "Categories=$(key Categories)"
ok "launcher valid: Zelmor POS, Office;Finance;"

window_class=$(xvfb-run -a -s "-screen 0 1280x800x24" "$(dirname "$0")/window_class.sh" \
  "$prefix/bin/zelmor-pos" 2>"$work/window_class.err") || fail "the installed program's window: $window_class"
[ -n "$(key StartupWMClass)" ] && [ "$window_class" = "$(key StartupWMClass)" ] \
  || fail "StartupWMClass=$(key StartupWMClass), the window's class is '$window_class'"
ok "StartupWMClass is the class the program gives its window: '$window_class'"

icon=$(key Icon)
for size in 192 512; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
  [ -f "$png" ] || fail "no $png"
  [ "$(identify -format '%m %wx%h' "$png")" = "PNG ${size}x$size" ] || fail "$png is not ${size}x$size"
  # An alpha channel, clear in the corners and opaque in the middle.
  alpha=$(convert "$png" -format "%A %[fx:p{0,0}.a] %[fx:p{$((size / 2)),$((size / 2))}.a]" info:)
  [ "$alpha" = "True 0 1" ] || fail "$png: alpha '$alpha' (want an alpha channel, clear corners)"
done
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
ok "icon '$icon' in hicolor (192, 512 with transparent corners, scalable)"

echo "$suite: $passed passed, 0 failed"
