#!/usr/bin/env bash
# A CUPS scheduler of a test's own: test_cupsd.sh <folder> <port>
#
# Writes its configuration, spool and state under <folder> and runs cupsd in the foreground
# (no systemd) on 127.0.0.1:<port> until it is killed. The caller points CUPS_SERVER at
# 127.0.0.1:<port>, waits for `lpstat -r` and adds its queues with lpadmin, each on the
# backend `capture:<jobs folder>`, a small script that writes each job's data, byte for byte,
# as <jobs folder>/job-<id>.bin once complete, and fails (as a printer that is off or
# unplugged does, so that the scheduler stops the queue) while <jobs folder>/apagada exists.
set -euo pipefail

cups=$1
port=$2
mkdir -p "$cups"/{bin/backend,spool/tmp,state,cache,log}
# The scheduler starts its backends through its own helper, which stays where it is.
ln -sfn /usr/lib/cups/daemon "$cups/bin/daemon"
cat >"$cups/bin/backend/capture" <<'BACKEND'
#!/bin/sh
[ $# -eq 0 ] && exit 0
folder=${DEVICE_URI#capture:}
if [ -e "$folder/apagada" ]; then
  echo "ERROR: la impresora no responde" >&2
  exit 1
fi
if [ $# -ge 6 ]; then cat "$6"; else cat; fi >"$folder/job-$1.part" || exit 1
mv "$folder/job-$1.part" "$folder/job-$1.bin"
BACKEND
# 0700: the scheduler runs it as the user the scheduler runs as (root or not), not as lp.
chmod 0700 "$cups/bin/backend/capture"

cat >"$cups/cups-files.conf" <<CONF
ServerRoot $cups
ServerBin $cups/bin
StateDir $cups/state
CacheDir $cups/cache
RequestRoot $cups/spool
TempDir $cups/spool/tmp
AccessLog $cups/log/access_log
ErrorLog $cups/log/error_log
PageLog $cups/log/page_log
CONF
cat >"$cups/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
ErrorPolicy stop-printer
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
exec cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" </dev/null
