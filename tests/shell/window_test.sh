#!/usr/bin/env bash
# The desktop program's real window, on an X display with openbox managing it (run under
# xvfb-run): window_test.sh <zelmor-pos> <artifact folder>
#
# 1. On a fresh data folder: the window's title, size and minimum size, and its class, the
#    one its launcher names (StartupWMClass); the till page drawn (kept as <artifact
#    folder>/zelmor-pos-window.png); fullscreen on and off and minimize, as the window manager
#    reports them in _NET_WM_STATE and WM_STATE; the window process named as the program;
#    close ends the process with 0 some 300 ms
#    later; the data folder and the database are there afterwards.
# 2. Local storage survives a restart: a page served from CAJA_UI_DIR stores a value and
#    closes the program through the close route; started again, it finds the value and
#    writes it into the database through first-run setup, then closes it again.
# 3. With the port already taken the window still opens, on the program's own page that says
#    so in Spanish (read through the accessibility service), and its "Cerrar" ends the process
#    with 0.
# 4. The till with the largest starter catalogue, as the web view lays it out at 1100 x 720:
#    the cart and its pay button on the page (kept as <artifact folder>/zelmor-pos-till.png),
#    the window buttons clear of the account chip, and the bell emoji drawn.
# 5. The page's confirmations are the window's own dialogs: read and answered through the
#    accessibility service on a session bus of the test's own, "Zelmor POS" with "Cancelar"
#    and "Aceptar", and the page gets each answer.
# 6. One program per data folder and port: a second start with the same ones ends with 0 at
#    once, with no warning, opens no window and focuses the first one's (another program's
#    window was in front);
#    a start on another folder and port runs beside it; the page's process of the first,
#    ended from outside, is replaced and the page loaded again; the close route then ends the
#    first program alone.
# 7. A database the program cannot write (as root: another user's, read-only, with the
#    program's override capabilities dropped): the window shows the program's own page, in
#    Spanish with no English, saying so, with "Reintentar" and "Cerrar" (kept as <artifact
#    folder>/zelmor-pos-start-failure.png); once the database can be written, "Reintentar"
#    starts the server and the till.
# 8. The page's process killed as it appears, 0.05 s and 0.3 s after, three times each: the
#    program and its server stay up (the window runs in a process of its own, opened again
#    when WebKit takes it down), the window then shows the till or the program's own page
#    whose "Reintentar" brings the till back, and the close ends the program with 0.
# 9. Four tills selling while the program's X server ends (as at a logout), and again while it
#    gets SIGHUP (its terminal closed): the program stops as on SIGTERM, with 0; every sale
#    answered is in the database and no other, no answer is cut, no journal is left.
# 10. Closed through the close route with a print in flight (a print server that never
#    answers) and started again 0.3 s later: the new start waits for the database and the
#    port and shows the till, never the page that says they are in use.
set -euo pipefail

program=$1
artifacts=$2
mkdir -p "$artifacts"
for tool in Xvfb openbox wmctrl xprop xwininfo import convert curl sqlite3 dbus-daemon setpriv; do
  command -v "$tool" >/dev/null || { echo "falta $tool (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
suite="window test"
source "$(dirname "$0")/script_lib.sh"

# There is no session bus on the test display. Without an address, GTK and its accessibility
# bridge fork a bus launcher, and a child forked while the server's threads run can hang in
# the sanitizer's allocator before its exec, holding the program in GTK's start-up.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# start <name> <data folder> <port> [VAR=value...]: zelmor-pos in the background (through the
# command in `runner`, when set); sets $pid.
runner=()
start() {
  local name=$1 data=$2 port=$3; shift 3
  env -u CAJA_DB -u CAJA_UI_DIR XDG_DATA_HOME="$data" HOME="$work/home" "$@" \
    "${runner[@]}" "$program" --port "$port" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  pids+=("$pid")
}

# ended_with <pid> <seconds>: waits for the process to end; its exit code in $rc.
ended_with() {
  wait_for "$2" bash -c "! kill -0 $1 2>/dev/null" || return 1
  rc=0
  wait "$1" || rc=$?
}

# The program's window belongs to its window process, a child of the program.
window_pid() { pgrep -P "$1" -f -- --window-process | head -1; }
window_of() {
  local owner
  owner=$(window_pid "$1")
  [ -n "$owner" ] && wmctrl -lp | awk -v pid="$owner" '$3 == pid && /Zelmor POS/ { print $1; exit }'
}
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

# A bus of the test's own, given to the programs whose page or dialogs are read through the
# accessibility service and to those that must find each other: GTK then forks no launcher
# of its own.
dbus-daemon --session --fork --print-address=3 --print-pid=4 3>"$work/bus.address" 4>"$work/bus.pid"
pids+=("$(cat "$work/bus.pid")")
bus=$(cat "$work/bus.address")
# page_dialog [button]: the labels of the open dialog's buttons, pressing one when named;
# page_text [button]: the texts of the page the window shows, pressing a button when named.
page_dialog() { DBUS_SESSION_BUS_ADDRESS=$bus "$(dirname "$0")/page_dialog.py" "$(window_pid "$pid")" "$@" 2>>"$work/dialog.err"; }
page_text() { page_dialog --page "$@"; }
# The page the window shows is the program's start failure page.
on_failure_page() { page_text 2>/dev/null | grep -q 'Zelmor POS no pudo iniciar la caja'; }
# English words that the program's own page never holds.
english() { grep -qiwE 'could|connect|connection|refused|error|failed|not|the|retry|close'; }
active_window() { xprop -root _NET_ACTIVE_WINDOW | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p'; }
is_active() { [ "$(( $(active_window) ))" = "$(( $1 ))" ]; }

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
launcher_class=$(sed -n 's/^StartupWMClass=//p' "$(dirname "$0")/../../src/programs/mx.zelmor.pos.desktop")
window_class=$(xprop -id "$wid" WM_CLASS | sed -n 's/.*= "[^"]*", "\([^"]*\)"$/\1/p')
[ -n "$launcher_class" ] && [ "$window_class" = "$launcher_class" ] \
  || fail "the window's class '$window_class' is not the launcher's StartupWMClass '$launcher_class'"
ok "the window's class is the launcher's: '$window_class'"
# The window process goes by the program's name (started through /proc/self/exe it would be
# "exe"), as ps, top and pgrep show it.
window=$(window_pid "$pid")
[ "$(ps -o comm= -p "$window")" = zelmor-pos ] || fail "the window process is named '$(ps -o comm= -p "$window")'"
pgrep -x zelmor-pos | grep -qx "$window" || fail "pgrep zelmor-pos misses the window process"
ok "the window process is named zelmor-pos"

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
start tres "$work/tres" "$port" DBUS_SESSION_BUS_ADDRESS="$bus"
wait_for 60 grep -q 'no se pudo abrir el puerto local del servidor embebido: ' "$work/tres.err" \
  || fail "no message for the taken port"
wait_for 60 has_window "$pid" || fail "no window with the port taken"
wait_for 60 on_failure_page || fail "the window does not show the program's own page: $(page_text)"
seen=$(page_text)
grep -q "Otro programa ya usa el puerto local $port" <<<"$seen" || fail "the page does not name the port: $seen"
grep -qx 'Reintentar' <<<"$seen" && grep -qx 'Cerrar' <<<"$seen" || fail "the page's buttons: $seen"
page_text Cerrar >/dev/null || fail "could not press Cerrar"
ended_with "$pid" 10 || fail "Cerrar did not end the process"
[ "$rc" = 0 ] || fail "Cerrar ended with $rc"
post "$port" /api/window/close >/dev/null
ended_with "$holder" 10 || true
ok "port taken: message, the program's own page naming the port, Cerrar ends with 0"

# --- 4. the till as a shop sees it, in the program's own window ----------------------------
# A business with the largest starter catalogue in stock, signed in at the till with a sale
# begun. The page is the program's own, served back from a folder with a probe added that
# measures it in the web view and files what it found as a customer's notes.
data=$work/cuatro
port=$(free_port)
start cuatro-setup "$data" "$port"
api="http://127.0.0.1:$port/api"
wait_for 60 curl -sf "$api/health" -o /dev/null || fail "the program's server did not answer"
json() { curl -sf -H 'Content-Type: application/json' "$@"; }
field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
token=$(json -X POST "$api/bootstrap" \
  -d '{"business_name":"Abarrotes Lupita","giro":"abarrotes","admin_name":"Lupita","admin_pin":"1234"}' | field token)
[ -n "$token" ] || fail "first-run setup"
auth=(-H "Authorization: Bearer $token")
largest=$(curl -sf "${auth[@]}" "$api/catalogs" | tr '{' '\n' | sed -n 's/.*"count":\([0-9]*\).*"key":"\([^"]*\)".*/\1 \2/p' \
  | sort -n | tail -1 | cut -d' ' -f2)
json "${auth[@]}" -X POST "$api/catalogs/import" -d "{\"key\":\"$largest\"}" >/dev/null || fail "import of '$largest'"
for vid in $(curl -sf "${auth[@]}" "$api/products" | tr '{' '\n' | sed -n 's/.*"variant_id":"\([^"]*\)".*/\1/p'); do
  json "${auth[@]}" -X POST "$api/inventory/adjust" \
    -d "{\"variant_id\":\"$vid\",\"delta_milli\":24000,\"reason\":\"restock\"}" >/dev/null || fail "restock"
done
till=$work/caja
mkdir -p "$till"
for f in index.html sw.js manifest.webmanifest icon.svg icon-192.png icon-512.png; do
  curl -sf "http://127.0.0.1:$port/$f" -o "$till/$f" || fail "page file $f"
done
post "$port" /api/window/close >/dev/null
ended_with "$pid" 10 || fail "the setup run did not close"

# The probe: before the page starts, the session and the till as the last view; once the
# till, its catalogue and the window buttons are there, one product in the cart, then the
# boxes of the cart, its pay button, the window buttons and the account chip, and the bell
# drawn on a canvas with the page's font (the columns that got ink).
probe=$(cat <<PROBE
<script>
localStorage.setItem('pos_token', '$token');
localStorage.setItem('lastView', 'caja');
localStorage.setItem('posTerminal', '{"input_mode":"touch"}');
sessionStorage.setItem('shiftGate', 'skip');
addEventListener('load', async () => {
  await booting;
  await cajaLoading;
  while (!document.getElementById('winCtl')) await new Promise((r) => setTimeout(r, 100));
  add(catalog.find((p) => p.sold_by === 'piece' && Number(p.stock_milli) > 0).variant_id);
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 300)));
  const box = (sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
  };
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext('2d');
  g.font = '40px ' + getComputedStyle(document.getElementById('bellBtn')).fontFamily;
  g.textBaseline = 'top';
  g.fillText('🔔', 4, 4);
  const ink = g.getImageData(0, 0, 64, 64).data;
  const columns = new Set();
  for (let i = 3; i < ink.length; i += 4) if (ink[i] > 0) columns.add((i >> 2) % 64);
  const found = {
    view: [innerWidth, innerHeight], cart: box('#cartPane'), pay: box('#payBtn'), lines: cart.length,
    win: box('#winCtl'), chip: box('.tb-user'), bell: columns.size,
  };
  fetch('/api/customers', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer $token' },
    body: JSON.stringify({ name: 'sonda', notes: JSON.stringify(found) }),
  });
});
</script>
PROBE
)
awk -v probe="$probe" '{ print } /<head>/ && !done { print probe; done = 1 }' "$till/index.html" >"$till/probe.html"
mv "$till/probe.html" "$till/index.html"
start cuatro "$data" "$port" CAJA_UI_DIR="$till"
wait_for 60 has_window "$pid" || fail "no window for the till"
wid=$(window_of "$pid")
db=$data/ZelmorPOS/pos.db
found() { sqlite3 "$db" "SELECT notes FROM customer WHERE name = 'sonda'" 2>/dev/null | grep -q .; }
wait_for 90 found || fail "the probe never reported"
read -r vw vh cl ct cr cb pl pt pr pb lines wl wt wr wb hl ht hr hb bell < <(sqlite3 "$db" \
  "SELECT notes FROM customer WHERE name = 'sonda'" | tr -c '0-9\n-' ' ')
[ "$vw x $vh" = "1100 x 720" ] || fail "the page is $vw x $vh"
[ "$cl" -ge 0 ] && [ "$cr" -le "$vw" ] && [ "$cb" -le "$vh" ] && [ "$cr" -gt "$cl" ] \
  || fail "cart at $cl,$ct-$cr,$cb off the $vw x $vh page"
[ "$pl" -ge "$cl" ] && [ "$pr" -le "$cr" ] && [ "$pb" -le "$vh" ] || fail "pay button at $pl,$pt-$pr,$pb"
[ "$lines" = 1 ] || fail "$lines lines in the cart"
# The screenshot, once the window shows the pay button's green just inside its left edge (a
# loaded machine may paint a while after the layout the probe read).
pay_green() {
  import -window "$wid" "$artifacts/zelmor-pos-till.png" 2>/dev/null || return 1
  local rgb
  rgb=$(convert "$artifacts/zelmor-pos-till.png" -format "%[fx:int(255*p{$((pl + 8)),$(((pt + pb) / 2))}.r)] %[fx:int(255*p{$((pl + 8)),$(((pt + pb) / 2))}.g)]" info:) || return 1
  read -r rr gg <<<"$rgb"
  [ "$gg" -gt 150 ] && [ "$rr" -lt 120 ]
}
wait_for 30 pay_green || fail "no green pay button in the screenshot ($artifacts/zelmor-pos-till.png)"
ok "till at 1100 x 720 with '$largest': cart $cl-$cr of $vw, pay button drawn ($artifacts/zelmor-pos-till.png)"
[ "$wr" -le "$hl" ] || [ "$wl" -ge "$hr" ] || [ "$wb" -le "$ht" ] || [ "$wt" -ge "$hb" ] \
  || fail "window buttons $wl,$wt-$wr,$wb over the account chip $hl,$ht-$hr,$hb"
ok "window buttons ($wl-$wr) clear of the account chip ($hl-$hr)"
[ "$bell" -gt 0 ] || fail "the bell emoji draws nothing"
ok "the bell emoji is drawn ($bell columns of ink)"
post "$port" /api/window/close >/dev/null
ended_with "$pid" 10 || fail "the till run did not close"

# --- 5. the page's confirmations ----------------------------------------------------------
ui=$work/confirmaciones
mkdir -p "$ui"
cat >"$ui/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>prueba</title>
<script>
setTimeout(() => {
  const answers = [confirm('¿Borrar esta promoción?'), confirm('¿Cerrar Zelmor POS?')];
  const done = () => fetch('/api/window/close', { method: 'POST' });
  fetch('/api/bootstrap', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ business_name: 'respuestas ' + answers.join(' '), admin_name: 'Prueba', admin_pin: '1234' }),
  }).then(done, done);
}, 300);
</script>
HTML
data=$work/cinco
start cinco "$data" "$(free_port)" CAJA_UI_DIR="$ui" DBUS_SESSION_BUS_ADDRESS="$bus"
# The program's window that stands for another: the dialog over the main window.
dialog_window() {
  local w
  for w in $(wmctrl -lp | awk -v pid="$(window_pid "$pid")" '$3 == pid { print $1 }'); do
    xprop -id "$w" WM_TRANSIENT_FOR | grep -q 'window id' && echo "$w"
  done
}
# A dialog other than the last one answered is open.
new_dialog() { local w; w=$(dialog_window); [ -n "$w" ] && [ "$w" != "${answered:-}" ]; }
answered=
for answer in Aceptar Cancelar; do
  wait_for 30 new_dialog || fail "no confirmation before $answer"
  wid=$(dialog_window)
  title=$(xprop -id "$wid" WM_NAME)
  case $title in *' = "Zelmor POS"') ;; *) fail "the confirmation's title: $title" ;; esac
  seen=$(page_dialog) || fail "the confirmation is not to be read"
  [ "$seen" = "Cancelar|Aceptar" ] || fail "the confirmation's buttons: $seen"
  page_dialog "$answer" >/dev/null || fail "could not press $answer"
  answered=$wid
done
ended_with "$pid" 60 || fail "the page did not close the program after its confirmations"
[ "$rc" = 0 ] || fail "ended with $rc after the confirmations"
answers=$(sqlite3 "$data/ZelmorPOS/pos.db" 'SELECT business_name FROM business_config')
[ "$answers" = "respuestas true false" ] || fail "the page got '$answers'"
ok "confirmations: 'Zelmor POS', Cancelar / Aceptar, answered true then false"

# --- 6. one program per data folder and port ------------------------------------------------
data=$work/seis
port=$(free_port)
start seis "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus"
first=$pid
wait_for 60 has_window "$first" || fail "no window for the first start"
first_wid=$(window_of "$first")
other_port=$(free_port)
start seis-otro "$work/seis-otro" "$other_port" DBUS_SESSION_BUS_ADDRESS="$bus"
other=$pid
wait_for 60 has_window "$other" || fail "a start on another folder and port got no window"
other_wid=$(window_of "$other")
wmctrl -i -a "$other_wid"
wait_for 10 is_active "$other_wid" || fail "the other program's window is not in front: $(active_window)"
ok "a start on another data folder and port runs beside the first"

start seis-otra-vez "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus"
again=$pid
ended_with "$again" 30 || fail "the second start with the same folder and port did not end"
[ "$rc" = 0 ] || fail "the second start ended with $rc: $(cat "$work/seis-otra-vez.err")"
wait_for 10 is_active "$first_wid" || fail "the first window was not focused: $(active_window)"
[ "$(wmctrl -lp | awk -v p="$(window_pid "$first")" '$3 == p' | wc -l)" = 1 ] || fail "windows of the first: $(wmctrl -lp)"
[ -z "$(window_pid "$again")" ] && [ "$(wmctrl -lp | awk -v p="$again" '$3 == p' | wc -l)" = 0 ] \
  || fail "the second start left a window"
! grep -q 'escuchando' "$work/seis-otra-vez.out" || fail "the second start served: $(cat "$work/seis-otra-vez.out")"
! grep -q 'WARNING' "$work/seis-otra-vez.err" || fail "the second start warned: $(cat "$work/seis-otra-vez.err")"
ok "a second start with the same folder and port ends with 0, quietly, and focuses the first window"

# The page's process ending on its own leaves no dead picture: the page comes back in a new one.
web_process() { local owner; owner=$(window_pid "$1"); [ -n "$owner" ] && pgrep -P "$owner" -f WebKitWebProcess | head -1; }
page_of_first() { DBUS_SESSION_BUS_ADDRESS=$bus "$(dirname "$0")/page_dialog.py" "$(window_pid "$first")" --page 2>/dev/null | grep -q .; }
wait_for 30 page_of_first || fail "the first window shows no page"
old_web=$(web_process "$first")
[ -n "$old_web" ] || fail "no page process under the first program: $(ps -ef --forest)"
kill -KILL "$old_web"
new_web_started() { local now; now=$(web_process "$first"); [ -n "$now" ] && [ "$now" != "$old_web" ]; }
wait_for 30 new_web_started || fail "no new page process after the first one ended"
wait_for 30 page_of_first || fail "the page did not come back after its process ended"
grep -q 'el proceso de la página terminó' "$work/seis.err" || fail "no word of the ended page process: $(cat "$work/seis.err")"
ok "a page process that ends on its own is replaced and the page loaded again"

answer=$(post "$port" /api/window/close)
[ "$answer" = '{"ok":true}' ] || fail "close answered $answer"
ended_with "$first" 10 || fail "the first program did not end"
[ "$rc" = 0 ] || fail "the first program ended with $rc"
kill -0 "$other" 2>/dev/null || fail "closing the first ended the other program too"
post "$other_port" /api/window/close >/dev/null
ended_with "$other" 10 || fail "the other program did not end"
ok "the close route ends the first program alone"

# --- 7. a database the program cannot write ------------------------------------------------
if [ "$(id -u)" != 0 ]; then
  ok "(a database of another user needs root to be made; not tried)"
else
  data=$work/siete
  folder=$data/ZelmorPOS
  mkdir -p "$folder/webview"
  : >"$folder/pos.db"
  chown nobody "$folder" "$folder/pos.db"
  chmod 0555 "$folder"
  chmod 0444 "$folder/pos.db"
  port=$(free_port)
  # Root as any user: without the capabilities that pass over file permissions.
  runner=(setpriv --bounding-set=-dac_override,-dac_read_search,-fowner,-chown)
  start siete "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus"
  runner=()
  wait_for 60 grep -q 'base de datos de solo lectura' "$work/siete.err" || fail "no message for the read-only database"
  wait_for 60 has_window "$pid" || fail "no window for the read-only database"
  wid=$(window_of "$pid")
  wait_for 60 on_failure_page || fail "the window does not show the program's own page: $(page_text)"
  seen=$(page_text)
  for want in 'base de datos de solo lectura' 'Revisa los permisos de la carpeta de datos' Reintentar Cerrar; do
    grep -qF "$want" <<<"$seen" || fail "the page lacks '$want': $seen"
  done
  ! english <<<"$seen" || fail "English on the program's own page: $seen"
  sleep 0.5
  import -window "$wid" "$artifacts/zelmor-pos-start-failure.png"
  ok "read-only database: the program's own Spanish page ($artifacts/zelmor-pos-start-failure.png)"

  chown root "$folder" "$folder/pos.db"
  chmod 0700 "$folder"
  chmod 0600 "$folder/pos.db"
  page_text Reintentar >/dev/null || fail "could not press Reintentar"
  wait_for 60 curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null || fail "Reintentar did not start the server"
  till_shown() { ! on_failure_page && page_text 2>/dev/null | grep -q .; }
  wait_for 60 till_shown || fail "the window still shows: $(page_text)"
  post "$port" /api/window/close >/dev/null
  ended_with "$pid" 10 || fail "the retried program did not close"
  [ "$rc" = 0 ] || fail "the retried program ended with $rc"
  ok "once the database can be written, Reintentar starts the server and shows the till"
fi

# --- 8. the page's process killed as it starts --------------------------------------------
# WebKit's process launcher aborts the process it runs in when a new page process dies at
# once (here: killed within some 0.02 s); the window's process may go, the program and its
# server never do.
data=$work/ocho
port=$(free_port)
start ocho "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus"
running=$pid
api="http://127.0.0.1:$port/api"
wait_for 60 curl -sf "$api/health" -o /dev/null || fail "the program's server did not answer"
seen_web=" "
# next_page_process: waits (60 s at most) for a page process of the program not seen before;
# its pid in $web.
next_page_process() {
  local until=$((SECONDS + 60)) now
  while [ $SECONDS -lt $until ]; do
    now=$(web_process "$running")
    if [ -n "$now" ] && [[ "$seen_web" != *" $now "* ]]; then
      web=$now
      seen_web+="$now "
      return 0
    fi
    sleep 0.01
  done
  return 1
}
kills=0
for delay in 0 0.05 0.3; do
  for round in 1 2 3; do
    next_page_process || fail "no new page process before kill $((kills + 1)): $(ps -ef --forest | grep -v grep | grep -A3 zelmor)"
    sleep "$delay"
    kill -KILL "$web" 2>/dev/null || true
    kills=$((kills + 1))
    kill -0 "$running" 2>/dev/null || fail "the program ended with its page process killed $delay s after it appeared"
    curl -sf "$api/health" -o /dev/null || fail "the server did not answer after kill $kills"
  done
done
restarts=$(grep -c 'el proceso de la ventana terminó' "$work/ocho.err" || true)
ok "the page process killed as it appeared, 0.05 s and 0.3 s after, three times each: the program and its server stay up ($restarts window restarts)"

pid=$running
wait_for 60 has_window "$pid" || fail "no window after the kills"
# The till or, past the reloads, the program's own page, whose "Reintentar" brings the till.
shows_something() { page_text 2>/dev/null | grep -q .; }
wait_for 60 shows_something || fail "the window shows nothing after the kills"
own_page() { page_text 2>/dev/null | grep -q 'Zelmor POS no pudo mostrar la caja'; }
if own_page; then
  page_text Reintentar >/dev/null || fail "could not press Reintentar"
  till_back() { shows_something && ! own_page; }
  wait_for 60 till_back || fail "Reintentar did not bring the till back: $(page_text)"
  ok "the window shows the program's own page, and Reintentar brings the till back"
else
  ok "the window shows the till again"
fi
answer=$(post "$port" /api/window/close)
[ "$answer" = '{"ok":true}' ] || fail "close answered $answer"
ended_with "$running" 20 || fail "the program did not end after the close"
[ "$rc" = 0 ] || fail "the program ended with $rc after the kills"
[ -z "$(pgrep -f -- --window-process | xargs -r ps -o ppid= -p | grep -w "$running")" ] || fail "a window process outlived the program"
ok "the close ends the program with 0"

# --- 9. the display gone, SIGHUP: a clean stop while sales are answered --------------------
# shop <port>: a business with one product in stock on the program at <port>; sets $api,
# $token and $sale (the body of a sale of one piece paid in cash).
shop() {
  api="http://127.0.0.1:$1/api"
  wait_for 60 curl -sf "$api/health" -o /dev/null || fail "the program's server did not answer"
  token=$(json -X POST "$api/bootstrap" \
    -d '{"business_name":"Abarrotes Lupita","admin_name":"Lupita","admin_pin":"1234"}' | field token)
  [ -n "$token" ] || fail "first-run setup"
  local vid
  vid=$(json -H "Authorization: Bearer $token" -X POST "$api/products" \
    -d '{"name":"Refresco","price_minor":1500,"initial_stock_milli":100000000}' | field variant_id)
  [ -n "$vid" ] || fail "the product"
  sale="{\"items\":[{\"variant_id\":\"$vid\",\"qty\":1}],\"payments\":[{\"method\":\"cash\",\"amount_minor\":1500}]}"
}
# sell <log>: sales one after another until $work/stop-selling exists, each as curl's exit code
# and the status ("0 200"; "7 000" for a connection refused).
sell() {
  while [ -d "$work" ] && [ ! -e "$work/stop-selling" ]; do
    local code=0 status
    status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H "Authorization: Bearer $token" \
      -H 'Content-Type: application/json' -d "$sale" "$api/sales") || code=$?
    echo "$code $status" >>"$1"
    [ "$code" = 0 ] || sleep 0.05
  done
}
# stopped_while_selling <what> <pid> <data folder> <command...>: four tills sell on the program
# <pid> and, once they have sold a few times, the command stops it. The program must end with
# 0, every sale answered 200 be in its database and no other, no answer be cut (a till is
# answered whole, 503 while the server stops, or not let in at all) and no journal be left.
stopped_while_selling() {
  local what=$1 running=$2 db=$3/ZelmorPOS/pos.db t tills=() window
  shift 3
  rm -f "$work/stop-selling" "$work"/till-*.log
  for t in 1 2 3 4; do
    sell "$work/till-$t.log" &
    tills+=($!)
    pids+=($!)
  done
  sold() { cat "$work"/till-*.log 2>/dev/null | grep -cE '^0 20[01]$' || true; }
  sold_some() { [ "$(sold)" -ge 20 ]; }
  wait_for 60 sold_some || fail "$what: the tills sold $(sold) times"
  window=$(window_pid "$running")
  "$@"
  ended_with "$running" 30 || fail "$what: the program did not end"
  touch "$work/stop-selling"
  wait "${tills[@]}"
  [ "$rc" = 0 ] || fail "$what: the program ended with $rc"
  local cut stored
  cut=$(cat "$work"/till-*.log | grep -vxE '0 20[01]|0 503|(7|52|56) 000' || true)
  [ -z "$cut" ] || fail "$what: answers cut: $(sort "$work"/till-*.log | uniq -c)"
  stored=$(sqlite3 "$db" 'SELECT COUNT(*) FROM sale')
  [ "$stored" = "$(sold)" ] || fail "$what: $(sold) sales answered, $stored in the database"
  [ ! -e "$db-journal" ] || fail "$what: the database was left with a journal"
  wait_for 10 bash -c "! kill -0 $window 2>/dev/null" || fail "$what: the window process outlived the program"
  ok "$what while four tills sell: exit 0, the $stored sales answered in the database, none cut, no journal"
}

# An X server of the test's own, which the test ends as a session's logout does.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/x.display" 2>"$work/x.err" &
xserver=$!
pids+=("$xserver")
wait_for 10 test -s "$work/x.display" || fail "no X server of the test's own"
own_display=":$(cat "$work/x.display")"
window_on_own() { DISPLAY=$own_display xwininfo -root -tree 2>/dev/null | grep -q '"Zelmor POS": ('; }
data=$work/nueve
port=$(free_port)
start nueve "$data" "$port" DISPLAY="$own_display"
shop "$port"
wait_for 60 window_on_own || fail "no window on the test's own X server"
stopped_while_selling "the X server ended" "$pid" "$data" kill "$xserver"
grep -q 'se perdió la conexión con la pantalla' "$work/nueve.err" || fail "no word of the lost display"

data=$work/diez
port=$(free_port)
start diez "$data" "$port"
shop "$port"
wait_for 60 has_window "$pid" || fail "no window for the SIGHUP run"
stopped_while_selling "SIGHUP" "$pid" "$data" kill -HUP "$pid"

# --- 10. closed with a print in flight and started again 0.3 s later ------------------------
# The closing program answers its print (or gives it up) before it lets go of the database and
# the port; the new start, the one program of its id from the close on, waits for them and
# shows the till, never the page that says they are in use.
cups_port=$(free_port)
/usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
held = []
while True:  # a print server that takes the connection and never answers
    held.append(s.accept()[0])
    open(sys.argv[2], "w").close()
' "$cups_port" "$work/print-taken" &
pids+=($!)
wait_for 10 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$cups_port) 2>/dev/null" || fail "no print server"
rm -f "$work/print-taken"
data=$work/once
port=$(free_port)
start once "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus" CUPS_SERVER="127.0.0.1:$cups_port"
closing=$pid
wait_for 60 has_window "$closing" || fail "no window before the close"
wait_for 60 curl -sf "http://127.0.0.1:$port/api/health" -o /dev/null || fail "no server before the close"
curl -s -X POST -H 'Content-Type: application/json' -d '{"printer":"Ticketera","lines":["Hola"]}' \
  "http://127.0.0.1:$port/api/print/ticket" -o /dev/null &
pids+=($!)
wait_for 10 test -e "$work/print-taken" || fail "the print never reached its server"
answer=$(post "$port" /api/window/close)
[ "$answer" = '{"ok":true}' ] || fail "close answered $answer"
sleep 0.3
start once-otra-vez "$data" "$port" DBUS_SESSION_BUS_ADDRESS="$bus" CUPS_SERVER="127.0.0.1:$cups_port"
ended_with "$closing" 20 || fail "the closed program did not end"
[ "$rc" = 0 ] || fail "the closed program ended with $rc"
kill -0 "$pid" 2>/dev/null || fail "the start after the close ended: $(cat "$work/once-otra-vez.err")"
wait_for 60 has_window "$pid" || fail "the start after the close got no window"
till_shown() { ! on_failure_page && page_text 2>/dev/null | grep -q .; }
wait_for 60 till_shown || fail "the start after the close shows: $(page_text)"
! grep -q 'en uso' "$work/once-otra-vez.err" || fail "the start after the close said: $(cat "$work/once-otra-vez.err")"
post "$port" /api/window/close >/dev/null
ended_with "$pid" 20 || fail "the second program did not close"
ok "closed with a print in flight and started 0.3 s later: the new start shows the till"

echo "$suite: $passed passed, 0 failed"

