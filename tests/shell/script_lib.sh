# What the shell's script tests share; sourced once the test's temporary folder `work` exists
# and `suite` names the test in its summary line. Processes added to `pids` are killed at the
# end, and the folder removed; a failure shows the tails of "$work"/*.err and of `fail_logs`.
pids=()
fail_logs=()
passed=0
cleanup() {
  for p in "${pids[@]}"; do
    { kill -9 "$p" && wait "$p"; } 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "not ok - $*" >&2
  for f in "${fail_logs[@]}" "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  echo "$suite: $passed passed, 1 failed"
  exit 1
}
ok() { echo "ok - $*"; passed=$((passed + 1)); }

# wait_for <seconds> <command...>: true once the command succeeds within the time.
wait_for() {
  local until=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.05
  done
}

# A loopback port nothing listens on, below the range the kernel hands out to outgoing
# connections (the other suites' clients would otherwise take it between the pick and the bind).
free_port() {
  local p low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11000 ] || low=32768
  while :; do
    p=$((10000 + RANDOM % (low - 10000)))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
