#!/usr/bin/env bash
# Receipts through a real CUPS scheduler: print_cups_test.sh <zelmor-pos>
#
# A cupsd of the test's own (test_cupsd.sh: its configuration, spool and state in a temporary
# folder, on a free loopback port, no systemd) with raw queues whose backend, a small script
# of the test, writes each job to a file. zelmor-pos --headless talks to it through
# CUPS_SERVER, and the print routes are called over HTTP as the till page calls them:
#
# 1. the printer list names the queues;
# 2. a receipt, a narrow ASCII receipt, a name holding printer commands, the drawer alone and
#    the test page each arrive as one job holding exactly the expected bytes;
# 3. an unknown queue, a queue refusing jobs, a disabled queue, a queue whose printer fails
#    (the scheduler stops it) and a page of another origin are answered as such (in Spanish,
#    CUPS's text after it), none of them leaves a job, and a queue enabled again afterwards
#    prints nothing of them;
# 4. with the scheduler frozen (SIGSTOP) a print and the list answer within 12 s, the print
#    saying that the print service does not answer;
# 5. with the scheduler gone the list is empty and a print says the same.
set -euo pipefail

program=$1
for tool in cupsd lpadmin lpstat cupsreject cupsaccept cupsdisable cupsenable curl od sha256sum; do
  command -v "$tool" >/dev/null || { echo "falta $tool (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d)
suite="print test"
source "$(dirname "$0")/script_lib.sh"
fail_logs=("$work/cups/log/error_log")

# --- the scheduler ------------------------------------------------------------------------
cups=$work/cups
jobs=$work/jobs
rota=$work/rota
mkdir -p "$jobs" "$rota"
cups_port=$(free_port)
"$(dirname "$0")/test_cupsd.sh" "$cups" "$cups_port" >"$work/cupsd.err" 2>&1 &
cupsd_pid=$!
pids+=("$cupsd_pid")
export CUPS_SERVER=127.0.0.1:$cups_port
scheduler_up() { lpstat -r 2>/dev/null | grep -q 'is running'; }
wait_for 20 scheduler_up || fail "cupsd did not start"
lpadmin -p Ticketera -E -v "capture:$jobs" || fail "lpadmin Ticketera"
lpadmin -p Apagada -E -v "capture:$jobs" || fail "lpadmin Apagada"
lpadmin -p Rota -E -v "capture:$rota" || fail "lpadmin Rota"
cupsreject Apagada || fail "cupsreject Apagada"

# --- the program --------------------------------------------------------------------------
port=$(free_port)
env -u CAJA_UI_DIR CAJA_DB="$work/pos.db" HOME="$work" "$program" --headless --port "$port" \
  >"$work/pos.out" 2>"$work/pos.err" </dev/null &
pids+=($!)
base=http://127.0.0.1:$port
wait_for 60 curl -sf "$base/api/health" -o /dev/null || fail "zelmor-pos did not start"

# post <path> <json> [curl options...]: the answer's body.
post() {
  local path=$1 body=$2; shift 2
  curl -s -X POST -H 'Content-Type: application/json' --data-binary "$body" "$@" "$base$path"
}
job_count() { find "$jobs" -name 'job-*.bin' | wc -l; }
# job_bytes <n>: the n-th job's bytes as upper-case hex pairs, once it is complete.
job_bytes() {
  wait_for 10 test -e "$jobs/job-$1.bin" || fail "job $1 never arrived"
  od -An -v -tx1 "$jobs/job-$1.bin" | tr 'a-f' 'A-F' | xargs
}

answer=$(curl -s "$base/api/print/printers")
[ "$answer" = '{"printers":["Apagada","Rota","Ticketera"]}' ] || fail "printer list: $answer"
ok "the printer list names the queues"

# --- exact bytes --------------------------------------------------------------------------
n=0
# expect_job <what> <path> <json> <hex>: printed as one job with exactly these bytes.
expect_job() {
  local answer
  answer=$(post "$2" "$3")
  [ "$answer" = '{"ok":true}' ] || fail "$1 answered $answer"
  n=$((n + 1))
  local got
  got=$(job_bytes "$n")
  [ "$got" = "$4" ] || fail "$1: job $n holds $got"
  ok "$1"
}
expect_job "receipt" /api/print/ticket '{"printer":"Ticketera","lines":["Hola"]}' \
  "1B 40 1B 74 02 1B 4D 00 48 6F 6C 61 0A 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00"
expect_job "narrow receipt in CP850 without logo, drawer or cut" /api/print/ticket \
  '{"printer":"Ticketera","lines":[" [[LOGO]] ","Año 5€"],"narrow":true,"cut":false,"drawer":false}' \
  "1B 40 1B 74 02 1B 4D 01 41 A4 6F 20 35 45 0A 0A 0A 0A"
expect_job "the same in ASCII, array form" /api/print/ticket \
  '["Ticketera",[" [[LOGO]] ","Año 5€"],false,false,true,"ascii"]' \
  "1B 40 1B 4D 01 41 6E 6F 20 35 3F 0A 0A 0A 0A"
expect_job "a name holding printer commands prints without them" /api/print/ticket \
  '{"printer":"Ticketera","lines":["Pan\u001bp\u0000\u0019\u00fa \u001dVB\u0000"],"drawer":false,"cut":false}' \
  "1B 40 1B 74 02 1B 4D 00 50 61 6E 70 A3 20 56 42 0A 0A 0A 0A"
expect_job "the drawer alone" /api/print/drawer '{"printer":"Ticketera","cut":true}' \
  "1B 40 1B 74 02 1B 4D 00 0A 0A 0A 1B 70 00 19 FA"

answer=$(post /api/print/test '{"printer":"Ticketera"}')
[ "$answer" = '{"ok":true}' ] || fail "test page answered $answer"
n=$((n + 1))
job_bytes "$n" >/dev/null
sum=$(sha256sum <"$jobs/job-$n.bin" | cut -d' ' -f1)
size=$(stat -c %s "$jobs/job-$n.bin")
[ "$size" = 271 ] && [ "$sum" = 6440ee50b10b3f08ac0b3172fa386a23b302bfe9c06f8774ad13dd844c01517c ] \
  || fail "test page: $size bytes, SHA-256 $sum"
ok "the test page, 271 bytes"

# --- refusals -----------------------------------------------------------------------------
# The cause in Spanish first, CUPS's own text (its status code included) kept after it.
answer=$(post /api/print/ticket '{"printer":"Nadie","lines":["Hola"]}')
case $answer in
  '{"error":"no se pudo abrir la impresora: no existe una impresora con ese nombre — detalle: '*'(0x00000406)","ok":false}') ;;
  *) fail "unknown printer answered $answer" ;;
esac
ok "unknown printer: $answer"
# A queue that would hold the job and print it later, drawer pulse and all: refused before a
# job is made, or the job the scheduler took withdrawn once the queue stopped.
stopped='{"error":"no se pudo imprimir: la impresora está detenida o desconectada — detalle: '
expect_stopped() {
  local answer
  answer=$(post /api/print/ticket "{\"printer\":\"$2\",\"lines\":[\"Hola\"]}")
  case $answer in
    "$stopped"*'","ok":false}') ;;
    *) fail "$1 answered $answer" ;;
  esac
  ok "$1: $answer"
}
expect_stopped "queue refusing jobs" Apagada
cupsdisable Ticketera || fail "cupsdisable Ticketera"
expect_stopped "disabled queue" Ticketera
touch "$rota/apagada"
expect_stopped "a printer that fails, which stops its queue" Rota
lpstat -p Rota | grep -q disabled || fail "the failing printer did not stop its queue: $(lpstat -p Rota)"
status=$(post /api/print/drawer '{"printer":"Ticketera"}' -H 'Origin: http://tienda-falsa.example' \
  -o /dev/null -w '%{http_code}')
[ "$status" = 403 ] || fail "a foreign origin got $status"
ok "a page of another origin is refused"
sleep 0.5
[ "$(job_count)" = "$n" ] || fail "a refused print left a job: $(ls "$jobs")"
listed=$(lpstat -o 2>/dev/null | wc -l)
[ "$listed" = 0 ] || fail "jobs left at the scheduler: $(lpstat -o)"
ok "no refused print left a job"
rm "$rota/apagada"
cupsenable Ticketera Rota || fail "cupsenable"
cupsaccept Apagada || fail "cupsaccept"
sleep 2
[ "$(job_count)" = "$n" ] && [ -z "$(ls "$rota")" ] || fail "queues enabled again printed: $(ls "$jobs" "$rota")"
ok "the queues enabled again print nothing of the refused receipts"

# --- the scheduler frozen -----------------------------------------------------------------
kill -STOP "$cupsd_pid"
began=$SECONDS
answer=$(post /api/print/ticket '{"printer":"Ticketera","lines":["Hola"]}')
took=$((SECONDS - began))
began=$SECONDS
listed=$(curl -s "$base/api/print/printers")
listed_in=$((SECONDS - began))
kill -CONT "$cupsd_pid"
case $answer in
  '{"error":"no se pudo abrir la impresora: el servicio de impresión (CUPS) no responde — detalle: '?*'","ok":false}') ;;
  *) fail "printing with the scheduler frozen answered $answer" ;;
esac
[ "$took" -le 12 ] || fail "a print took $took s with the scheduler frozen"
[ "$listed" = '{"printers":[]}' ] || fail "printer list with the scheduler frozen: $listed"
[ "$listed_in" -le 12 ] || fail "the printer list took $listed_in s with the scheduler frozen"
ok "scheduler frozen: $answer after $took s; no printers after $listed_in s"

# --- without the scheduler ----------------------------------------------------------------
kill "$cupsd_pid"
wait "$cupsd_pid" 2>/dev/null || true
answer=$(curl -s "$base/api/print/printers")
[ "$answer" = '{"printers":[]}' ] || fail "printer list without cupsd: $answer"
answer=$(post /api/print/ticket '{"printer":"Ticketera","lines":["Hola"]}')
case $answer in
  '{"error":"no se pudo abrir la impresora: el servicio de impresión (CUPS) no responde — detalle: '?*'","ok":false}') ;;
  *) fail "printing without cupsd answered $answer" ;;
esac
ok "without the scheduler: no printers, and $answer"

echo "$suite: $passed passed, 0 failed"
