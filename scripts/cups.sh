#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A private CUPS daemon for the printing tests: its own configuration, spool, logs and socket in one folder,
# one cups-pdf queue made its default, and every submitted document kept in the spool (PreserveJobFiles).
#
#   scripts/cups.sh start    start it (again: nothing to do), print the CUPS_SERVER setting for a shell
#   scripts/cups.sh stop     stop the daemon that start began and remove what start created
#   scripts/cups.sh status   exit 0 when the daemon answers
#   scripts/cups.sh paths    print the folder and the cups-pdf file in /etc/cups that start would use
#
# The folder is $FLOORBENCH_CUPS_DIR, /tmp/floorbench-cups by default; the tests look there for the socket.
# scripts/test.sh makes a private folder for each run, so that two runs at once never share a daemon.
# The system's own cupsd and its queues are left alone. cups-pdf runs only as root; for another user the
# queue writes to /dev/null instead, which still keeps the submitted document for the tests.
set -euo pipefail

dir=${FLOORBENCH_CUPS_DIR:-/tmp/floorbench-cups}
queue=FloorbenchPDF
socket=$dir/cups.sock
pidfile=$dir/cupsd.pid
# cups-pdf reads cups-pdf-<name>.conf for the device cups-pdf:/<name>, and only in /etc/cups: the name is
# made from the folder, so each folder's queue has its own file there, which stop removes.
pdf_name=floorbench$(printf '%s' "$(realpath -m "$dir")" | cksum | cut -d' ' -f1)
pdf_conf=/etc/cups/cups-pdf-$pdf_name.conf

running() {
  [ -f "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null &&
    lpstat -h "$socket" -r 2>/dev/null | grep -q "is running"
}

write_config() {
  mkdir -p "$dir"/{etc/ppd,spool/tmp,cache,run,log,out}
  # cupsd refuses group- or world-writable folders and runs filters as lp, which must reach the spool.
  chmod 755 "$dir" "$dir"/{etc,etc/ppd,cache,run,log,out}
  chmod 710 "$dir/spool"
  chmod 1770 "$dir/spool/tmp"
  local user group
  if [ "$(id -u)" -eq 0 ]; then user=lp group=lp; else user=$(id -un) group=$(id -gn); fi
  cat >"$dir/etc/cups-files.conf" <<EOF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/run
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
User $user
Group $group
SystemGroup $( [ "$(id -u)" -eq 0 ] && echo root || id -gn )
FileDevice Yes
Sandboxing Relaxed
EOF
  cat >"$dir/etc/cupsd.conf" <<EOF
Listen $socket
Browsing No
WebInterface No
LogLevel warn
PreserveJobHistory Yes
PreserveJobFiles Yes
MaxJobs 0
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
# Job names are private by default; the tests read the job's title back.
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
}

start() {
  if running; then
    echo "export CUPS_SERVER=$socket"
    return 0
  fi
  [ -f "$pidfile" ] && stop >/dev/null
  write_config
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" </dev/null >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$pidfile"
  for _ in $(seq 100); do
    running && break
    kill -0 "$(cat "$pidfile")" 2>/dev/null || { cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null >&2; exit 1; }
    sleep 0.1
  done
  running || { echo "cupsd did not answer on $socket" >&2; exit 1; }

  local device=file:///dev/null
  if [ "$(id -u)" -eq 0 ]; then
    device=cups-pdf:/$pdf_name
    printf 'Out %s\nAnonDirName %s\n' "$dir/out" "$dir/out" >"$pdf_conf"
  fi
  # lpadmin warns that drivers are deprecated; the PPD is cups-pdf's own.
  lpadmin -h "$socket" -p "$queue" -E -v "$device" -P /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd 2>/dev/null
  lpadmin -h "$socket" -d "$queue"
  echo "export CUPS_SERVER=$socket"
}

stop() {
  if [ -f "$pidfile" ]; then
    local pid
    pid=$(cat "$pidfile")
    # Only the daemon start began: a stale file may name a process that reused the number.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = cupsd ]; then
      kill "$pid"
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
  fi
  [ -f "$pdf_conf" ] && [ -w /etc/cups ] && rm -f "$pdf_conf"
  # Only a folder that start set up, never whatever the variable happens to name.
  [ -f "$dir/etc/cups-files.conf" ] && rm -rf "$dir"
  return 0
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) running ;;
  paths) printf '%s\n%s\n' "$dir" "$pdf_conf" ;;
  *) echo "usage: $0 start|stop|status|paths" >&2; exit 2 ;;
esac
