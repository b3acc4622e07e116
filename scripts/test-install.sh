#!/usr/bin/env bash
# Packages a built tree as a .deb, installs it with apt, starts the installed program the way
# the menu entry does (its Exec line) under Xvfb for a fresh user home, and checks that the
# data folder, recipe.db, the log in the state folder and the windows appear; then removes
# the package. It changes the machine's packages, so it runs only in CI (CI=true) or when
# PELLORANTI_TEST_INSTALL=1; otherwise it exits 77 (skipped).
#   scripts/test-install.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
if [ "${CI:-}" != true ] && [ "${PELLORANTI_TEST_INSTALL:-}" != 1 ]; then
    echo "skipped: installs a package on this machine; set PELLORANTI_TEST_INSTALL=1 to run it"
    exit 77
fi
if [ "$(id -u)" != 0 ]; then
    echo "needs root to install the package" >&2
    exit 1
fi

work=$(mktemp -d)
xvfb_pid="" program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    timeout 120 apt-get remove -y -qq -o DPkg::Lock::Timeout=60 pelloranti >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# Polls a condition for up to $1 seconds.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}

echo "== package"
(cd "$build" && timeout 300 cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/pelloranti_*_*.deb)
echo "$(basename "$deb")"

echo "== install"
timeout 300 apt-get install -y -qq -o DPkg::Lock::Timeout=60 --no-install-recommends "$deb" >/dev/null
desktop=/usr/share/applications/org.pelloranti.Pelloranti.desktop
[ -f "$desktop" ] || fail "no desktop entry"
for f in /usr/share/icons/hicolor/48x48/apps/pelloranti.png /usr/share/metainfo/org.pelloranti.Pelloranti.metainfo.xml; do
    [ -f "$f" ] || fail "missing $f"
done
[ -x /usr/libexec/pelloranti/pelloranti-pages ] || fail "no page drawing program beside the program"
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1 | sed 's/ %[fFuUik]//g')
[ -n "$exec_line" ] || fail "no Exec line"

stop_program() {
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=""
    wait_for 10 sh -c '! xdotool search --name "鶴亀丸 受信アプリ" >/dev/null 2>&1' || fail "the window stayed"
}
start_program() {
    (cd "$HOME" && exec sh -c "exec $exec_line") >>"$work/program.out" 2>&1 &
    program_pid=$!
}

echo "== start: $exec_line"
# A fresh user: nothing of this machine's own folders is used.
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_DATA_HOME XDG_STATE_HOME XDG_CONFIG_HOME XDG_CACHE_HOME ALLUSERSPROFILE DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=:$(cat "$work/display")
: >"$work/program.out"
start_program

data=$HOME/.local/share/Pelloranti
log=$HOME/.local/state/Pelloranti/log/Pelloranti_$(date +%Y%m%d).log
has_window() { xdotool search --name "$1" >/dev/null 2>&1; }
wait_for 60 has_window "鶴亀丸 受信アプリ" || { cat "$work/program.out"; fail "no main window"; }
wait_for 30 has_window "^設定$" || fail "no first-start settings dialog"
[ -d "$data" ] || fail "no data folder $data"
[ -s "$data/recipe.db" ] || fail "no recipe.db"
[ "$(sqlite3 "$data/recipe.db" "SELECT count(*) FROM sqlite_master WHERE name IN ('TRecipe','TRecipeImage','XConfig')")" = 3 ] \
    || fail "recipe.db lacks the tables"
[ -f "$data/recv_mail.wav" ] || fail "no chime"
wait_for 10 grep -q "【開始】" "$log" || fail "no start line in $log"
[ ! -e /usr/libexec/pelloranti/log ] || fail "the installed program wrote beside itself"
kill -0 "$program_pid" || fail "the program ended"
echo "data folder, recipe.db, log and windows are there"

echo "== second start keeps the database"
stop_program
sqlite3 "$data/recipe.db" "INSERT INTO XConfig (EMail) VALUES ('kept@example.jp')"
start_program
wait_for 60 has_window "鶴亀丸 受信アプリ" || { cat "$work/program.out"; fail "no main window at the second start"; }
[ "$(sqlite3 "$data/recipe.db" "SELECT EMail FROM XConfig")" = kept@example.jp ] || fail "recipe.db was replaced"

echo "== remove"
stop_program
timeout 120 apt-get remove -y -qq -o DPkg::Lock::Timeout=60 pelloranti >/dev/null
[ ! -e /usr/bin/pelloranti ] || fail "the launcher is still installed"
[ ! -e /usr/libexec/pelloranti ] || fail "the program's folder is still installed"
# The README promises that each user's data stays.
[ "$(sqlite3 "$data/recipe.db" "SELECT EMail FROM XConfig")" = kept@example.jp ] \
    || fail "the user's recipe.db went with the package"
echo "passed"
