#!/usr/bin/env bash
# The desktop program's real window, on an X display with openbox managing it (run under
# xvfb-run): window_test.sh <zelmor-pos> <artifact folder>
#
# 1. On a fresh data folder: the window's title, size and minimum size; the till page drawn
#    (kept as <artifact folder>/zelmor-pos-window.png); fullscreen on and off and minimize,
#    as the window manager reports them in _NET_WM_STATE and WM_STATE; close ends the process
#    with 0 some 300 ms later; the data folder and the database are there afterwards.
# 2. Local storage survives a restart: a page served from CAJA_UI_DIR stores a value and
#    closes the program through the close route; started again, it finds the value and
#    writes it into the database through first-run setup, then closes it again.
# 3. With the port already taken the window still opens, and closing it ends the process
#    with 0.
set -euo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
for tool in openbox wmctrl xprop xwininfo import convert curl sqlite3; do
  command -v "$tool" >/dev/null || { echo "falta $tool (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
suite="window test"
source "$(dirname "$0")/script_lib.sh"

# There is no session bus on the test display. Without an address, GTK and its accessibility
# bridge fork a bus launcher, and a child forked while the server's threads run can hang in
# the sanitizer's allocator before its exec, holding the program in GTK's start-up.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# start <name> <data folder> <port> [VAR=value...]: zelmor-pos in the background; sets $pid.
start() {
  local name=$1 data=$2 port=$3; shift 3
  env -u CAJA_DB -u CAJA_UI_DIR XDG_DATA_HOME="$data" HOME="$work/home" "$@" \
    "$program" --port "$port" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
}

# ended_with <pid> <seconds>: waits for the process to end; its exit code in $rc.
ended_with() {
  wait_for "$2" bash -c "! kill -0 $1 2>/dev/null" || return 1
  rc=0
  wait "$1" || rc=$?
}

window_of() { wmctrl -lp | awk -v pid="$1" '$3 == pid && /Zelmor POS/ { print $1; exit }'; }
has_window() { [ -n "$(window_of "$1")" ]; }
net_state() { xprop -id "$wid" _NET_WM_STATE; }
fullscreen() { net_state | grep -q _NET_WM_STATE_FULLSCREEN; }
windowed() { ! fullscreen; }
iconic() { xprop -id "$wid" WM_STATE | grep -q 'window state: Iconic'; }
# The web view shows more than its blank background once the page is drawn.
page_drawn() {
  local spread
  spread=$(import -window "$wid" png:- 2>/dev/null | convert - -format '%[fx:standard_deviation]' info: 2>/dev/null) || return 1
  awk -v s="$spread" 'BEGIN { exit !(s > 0.001) }'
}
post() { curl -s -X POST "http://127.0.0.1:$1$2"; }
ms_now() { echo $(( $(date +%s%N) / 1000000 )); }

wmctrl -m >/dev/null 2>&1 && { echo "another window manager runs on $DISPLAY" >&2; exit 1; }
openbox >/dev/null 2>&1 &
pids+=($!)
disown  # ended by the cleanup without a job notice
wait_for 10 bash -c 'wmctrl -m >/dev/null 2>&1' || fail "openbox did not start"

# --- 1. the window on the till page -------------------------------------------------------
data=$work/uno
port=$(free_port)
start uno "$data" "$port"
wait_for 60 has_window "$pid" || fail "no window appeared"
wid=$(window_of "$pid")
xprop -id "$wid" WM_NAME | grep -q '"Zelmor POS"' || fail "title"
size=$(xwininfo -id "$wid" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = 1100x720 ] || fail "inner size $size"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q 'minimum size: 900 by 600' || fail "minimum size"
ok "window 'Zelmor POS', 1100 x 720, minimum 900 x 600"

wait_for 60 page_drawn || fail "the page was never drawn"
sleep 1
import -window root "$artifacts/zelmor-pos-window.png"
ok "page drawn ($artifacts/zelmor-pos-window.png)"

answer=$(post "$port" /api/window/fullscreen)
[ "$answer" = '{"fullscreen":true,"ok":true}' ] || fail "fullscreen on answered $answer"
wait_for 10 fullscreen || fail "not fullscreen: $(net_state)"
sleep 0.3  # the toolkit sees the new state a moment after the window manager sets it
answer=$(post "$port" /api/window/fullscreen)
[ "$answer" = '{"fullscreen":false,"ok":true}' ] || fail "fullscreen off answered $answer"
wait_for 10 windowed || fail "still fullscreen: $(net_state)"
ok "fullscreen on and off"

answer=$(post "$port" /api/window/minimize)
[ "$answer" = '{"ok":true}' ] || fail "minimize answered $answer"
wait_for 10 iconic || fail "not iconic: $(xprop -id "$wid" WM_STATE)"
ok "minimized"

asked=$(ms_now)
answer=$(post "$port" /api/window/close)
[ "$answer" = '{"ok":true}' ] || fail "close answered $answer"
ended_with "$pid" 10 || fail "still running after close"
took=$(( $(ms_now) - asked ))
[ "$rc" = 0 ] || fail "close ended with $rc"
[ "$took" -ge 300 ] || fail "ended $took ms after close"
ok "close: exit 0 after $took ms"
[ -s "$data/ZelmorPOS/pos.db" ] || fail "no database in the data folder"
[ -d "$data/ZelmorPOS/webview" ] || fail "no web view storage in the data folder"
ok "data folder with its database and web view storage"

# --- 2. local storage survives a restart --------------------------------------------------
ui=$work/pagina
mkdir -p "$ui"
value="guardado-$RANDOM$RANDOM"
cat >"$ui/index.html" <<HTML
<!doctype html><meta charset="utf-8"><title>prueba</title>
<script>
const done = () => fetch('/api/window/close', { method: 'POST' });
const seen = localStorage.getItem('prueba');
if (seen === null) {
  localStorage.setItem('prueba', '$value');
  done();
} else {
  fetch('/api/bootstrap', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ business_name: 'visto ' + seen, admin_name: 'Prueba', admin_pin: '1234' }),
  }).then(done, done);
}
</script>
HTML
data=$work/dos
port=$(free_port)
for run in 1 2; do
  start "dos-$run" "$data" "$port" CAJA_UI_DIR="$ui"
  ended_with "$pid" 60 || fail "run $run: the page did not close the program"
  [ "$rc" = 0 ] || fail "run $run ended with $rc"
done
seen=$(sqlite3 "$data/ZelmorPOS/pos.db" 'SELECT business_name FROM business_config')
[ "$seen" = "visto $value" ] || fail "the restarted page saw '$seen'"
ok "local storage survives a restart; the page's own close call is accepted"

# --- 3. port taken: the window opens all the same -----------------------------------------
port=$(free_port)
env CAJA_DB="$work/ocupa.db" "$program" --headless --port "$port" >"$work/ocupa.out" 2>"$work/ocupa.err" &
holder=$!
pids+=("$holder")
wait_for 30 curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null || fail "holder did not start"
start tres "$work/tres" "$port"
wait_for 60 grep -q 'no se pudo abrir el puerto local del servidor embebido: ' "$work/tres.err" \
  || fail "no message for the taken port"
wait_for 60 has_window "$pid" || fail "no window with the port taken"
wid=$(window_of "$pid")
wmctrl -i -c "$wid"
ended_with "$pid" 10 || fail "closing the window did not end the process"
[ "$rc" = 0 ] || fail "closing the window ended with $rc"
post "$port" /api/window/close >/dev/null
ended_with "$holder" 10 || true
ok "port taken: message, window all the same, closing it ends with 0"

echo "$suite: $passed passed, 0 failed"
