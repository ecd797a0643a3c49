#!/usr/bin/env bash
# The class the desktop program gives its window, as the window manager reads it (WM_CLASS):
# window_class.sh <zelmor-pos>, run on an X display (xvfb-run). Starts the program on a fresh
# data folder, prints the class of its windows "Zelmor POS" (one line when they agree) and
# closes it.
set -euo pipefail

program=$1
work=$(mktemp -d)
suite="window class"
source "$(dirname "$0")/../shell/script_lib.sh"

port=$(free_port)
# No session bus: GTK would otherwise fork a launcher for one (see the window test).
env -u CAJA_DB -u CAJA_UI_DIR XDG_DATA_HOME="$work/datos" HOME="$work" \
  DBUS_SESSION_BUS_ADDRESS=disabled: "$program" --port "$port" >"$work/pos.out" 2>"$work/pos.err" &
pid=$!
pids+=("$pid")
# xwininfo lists each window as: 0x... "name": ("res_name" "res_class"). The toplevel and the
# hidden window leading it both carry the class; a class that differs between them is printed
# as two lines.
class_of_windows() {
  xwininfo -root -tree | sed -n 's/.*"Zelmor POS": ("[^"]*" "\([^"]*\)").*/\1/p' | sort -u
}
mapped() { xwininfo -root -tree | grep -q '"Zelmor POS": (.*) *1100x720'; }
wait_for 60 mapped || fail "no window 'Zelmor POS'"
class_of_windows
curl -s -X POST "http://127.0.0.1:$port/api/window/close" -o /dev/null || true
wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || true
