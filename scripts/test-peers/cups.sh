#!/usr/bin/env bash
# Test peer: a running CUPS scheduler with two raw queues, TestPDF (the default) and
# TestPDF2, on a backend of ours that keeps every job's data as $JOBS/<queue>/job-<id>.pdf.
#   cups.sh start   start cupsd when it is not running, create the queues that are missing
#   cups.sh stop    stop the cupsd that start launched, once every start has been matched
# Starts and stops are counted, so that test runs of several checkouts may overlap.
# Without root or CUPS it says so and exits 0, so the printing tests skip; with
# PELLORANTI_REQUIRE_PEERS=1 it fails instead.
set -u
JOBS=/var/tmp/pelloranti-print-jobs
PIDFILE=/var/tmp/pelloranti-cupsd.pid
USERS=/var/tmp/pelloranti-cupsd.users
LOCK=/var/tmp/pelloranti-cupsd.lock
BACKEND=/usr/lib/cups/backend/pelloranti-capture

unavailable() {
    echo "CUPS test peer unavailable: $*" >&2
    if [ "${PELLORANTI_REQUIRE_PEERS:-}" = 1 ]; then exit 1; fi
    exit 0
}

running() { lpstat -r 2>/dev/null | grep -q "is running"; }

start() {
    [ "$(id -u)" = 0 ] || unavailable "needs root to manage cupsd and its queues"
    [ -x /usr/sbin/cupsd ] || unavailable "cupsd is not installed"
    if ! running; then
        # Not holding the lock: cupsd outlives this script.
        /usr/sbin/cupsd -f >/var/tmp/pelloranti-cupsd.log 2>&1 9>&- &
        echo $! >"$PIDFILE"
        for _ in $(seq 1 100); do running && break; sleep 0.1; done
        running || unavailable "cupsd did not start (see /var/tmp/pelloranti-cupsd.log)"
    fi
    cat >"$BACKEND" <<'BACKEND_EOF'
#!/bin/sh
# Keeps each job's data as a file; with no arguments it lists itself as a device class.
if [ $# -eq 0 ]; then echo 'direct pelloranti-capture "Unknown" "Pelloranti test capture"'; exit 0; fi
dir=${DEVICE_URI#pelloranti-capture:}
mkdir -p "$dir"
if [ -n "${6:-}" ]; then cat "$6" >"$dir/job-$1.tmp"; else cat >"$dir/job-$1.tmp"; fi
mv "$dir/job-$1.tmp" "$dir/job-$1.pdf"
exit 0
BACKEND_EOF
    chmod 0700 "$BACKEND"
    for q in TestPDF TestPDF2; do
        mkdir -p "$JOBS/$q"
        if lpstat -a "$q" 2>/dev/null | grep -q "accepting requests"; then continue; fi
        lpadmin -x "$q" 2>/dev/null
        lpadmin -p "$q" -E -v "pelloranti-capture:$JOBS/$q" -m raw -D "Test PDF Queue $q" \
            >/dev/null 2>&1 || unavailable "lpadmin could not create $q"
        cupsenable "$q" && cupsaccept "$q"
    done
    lpadmin -d TestPDF
    echo $(($(cat "$USERS" 2>/dev/null || echo 0) + 1)) >"$USERS"
    echo "CUPS test peer ready: queues TestPDF (default), TestPDF2; jobs in $JOBS"
}

stop() {
    local users
    users=$(($(cat "$USERS" 2>/dev/null || echo 1) - 1))
    if [ "$users" -gt 0 ]; then echo "$users" >"$USERS"; exit 0; fi
    rm -f "$USERS"
    if [ -f "$PIDFILE" ]; then
        kill "$(cat "$PIDFILE")" 2>/dev/null
        rm -f "$PIDFILE"
    fi
    exit 0
}

exec 9>"$LOCK"
flock 9
case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
