#!/usr/bin/env bash
# Test peer: a CUPS scheduler of its own for one build folder's test run, with two raw queues,
# TestPDF (the default) and TestPDF2, on a backend of ours that keeps every job's data as
# FOLDER/jobs/<queue>/job-<id>.pdf.
#   cups.sh start FOLDER   start a fresh scheduler whose configuration, spool, logs and socket
#                          (FOLDER/cupsd.sock, for CUPS_SERVER) are all in FOLDER
#   cups.sh stop FOLDER    stop it and remove FOLDER
# Runs with different folders do not meet, so test runs of several checkouts may overlap; the
# machine's own scheduler and queues are left alone. Without root or CUPS it says so and exits 0,
# so the printing tests skip; with PELLORANTI_REQUIRE_PEERS=1 it fails instead.
set -u
# The backend stays in the system's backend folder: that is where a confined cupsd (AppArmor)
# may run a backend of another package, and the job folder travels in each queue's device URI.
BACKEND=/usr/lib/cups/backend/pelloranti-capture

unavailable() {
    echo "CUPS test peer unavailable: $*" >&2
    if [ "${PELLORANTI_REQUIRE_PEERS:-}" = 1 ]; then exit 1; fi
    exit 0
}

running() { lpstat -r 2>/dev/null | grep -q "is running"; }

stop_scheduler() {
    [ -f "$DIR/cupsd.pid" ] || return 0
    local pid
    pid=$(cat "$DIR/cupsd.pid")
    # Only a cupsd started with this folder's configuration, not a reused process id.
    if grep -qF "$DIR/cupsd.conf" "/proc/$pid/cmdline" 2>/dev/null; then
        kill "$pid"
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    rm -f "$DIR/cupsd.pid"
}

install_backend() {
    # Written aside and renamed, as runs of other checkouts may install it at the same moment.
    cat >"$BACKEND.$$" <<'BACKEND_EOF'
#!/bin/sh
# Keeps each job's data as a file; with no arguments it lists itself as a device class.
if [ $# -eq 0 ]; then echo 'direct pelloranti-capture "Unknown" "Pelloranti test capture"'; exit 0; fi
dir=${DEVICE_URI#pelloranti-capture:}
mkdir -p "$dir"
if [ -n "${6:-}" ]; then cat "$6" >"$dir/job-$1.tmp"; else cat >"$dir/job-$1.tmp"; fi
mv "$dir/job-$1.tmp" "$dir/job-$1.pdf"
exit 0
BACKEND_EOF
    # cupsd runs a backend as root only when root owns it and others cannot write it.
    chmod 0700 "$BACKEND.$$" && mv "$BACKEND.$$" "$BACKEND"
}

write_configuration() {
    cat >"$DIR/cups-files.conf" <<EOF
ServerRoot $DIR
RequestRoot $DIR/spool
TempDir $DIR/spool/tmp
CacheDir $DIR/cache
StateDir $DIR/state
AccessLog $DIR/log/access_log
ErrorLog $DIR/log/error_log
PageLog $DIR/log/page_log
SystemGroup root
EOF
    # Only the socket, no network port; anyone who can reach the socket may administer.
    cat >"$DIR/cupsd.conf" <<EOF
Listen $DIR/cupsd.sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
}

start() {
    [ "$(id -u)" = 0 ] || unavailable "needs root to start cupsd"
    [ -x /usr/sbin/cupsd ] || unavailable "cupsd is not installed"
    # A scheduler left by a run that was killed.
    stop_scheduler
    rm -rf "$DIR"
    mkdir -p "$DIR/spool/tmp" "$DIR/cache" "$DIR/state" "$DIR/log" "$DIR/jobs" \
        || unavailable "cannot create $DIR"
    write_configuration
    install_backend || unavailable "cannot install $BACKEND"
    # Its output goes to a file: ctest waits for every holder of the script's output to close it.
    /usr/sbin/cupsd -f -c "$DIR/cupsd.conf" -s "$DIR/cups-files.conf" \
        </dev/null >"$DIR/log/cupsd.out" 2>&1 &
    echo $! >"$DIR/cupsd.pid"
    for _ in $(seq 1 100); do running && break; sleep 0.1; done
    running || unavailable "cupsd did not start (see $DIR/log)"
    for q in TestPDF TestPDF2; do
        lpadmin -p "$q" -E -v "pelloranti-capture:$DIR/jobs/$q" -m raw -D "Test PDF Queue $q" \
            >/dev/null 2>&1 || unavailable "lpadmin could not create $q"
        mkdir -p "$DIR/jobs/$q"
    done
    lpadmin -d TestPDF || unavailable "lpadmin could not make TestPDF the default"
    echo "CUPS test peer ready at $CUPS_SERVER: queues TestPDF (default), TestPDF2"
}

stop() {
    stop_scheduler
    rm -rf "$DIR"
}

usage() {
    echo "usage: $0 start|stop /PATH/pelloranti-cups-NAME" >&2
    exit 2
}

DIR=${2:-}
# The folder is removed at stop: only an absolute one of ours.
case "$DIR" in
*/..*) usage ;;
/*/pelloranti-cups-*) ;;
*) usage ;;
esac
export CUPS_SERVER=$DIR/cupsd.sock
case "${1:-}" in
start) start ;;
stop) stop ;;
*) usage ;;
esac
