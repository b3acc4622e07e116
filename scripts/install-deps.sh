#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(build-essential cmake ninja-build pkg-config sqlite3
      qt6-base-dev qt6-image-formats-plugins libqt6sql6-sqlite libqt6sql6-psql libpq-dev libgl-dev
      libgmime-3.0-dev libcanberra-dev libpoppler-qt6-dev libcups2-dev libssl-dev libsqlite3-dev dpkg-dev
      fonts-noto-cjk googletest libgtest-dev libbenchmark-dev
      qtkeychain-qt6-dev libsecret-1-0)
if [ "${1:-}" = "--test" ]; then
    PKGS+=(cups printer-driver-cups-pdf poppler-utils dovecot-core dovecot-pop3d dovecot-imapd postgresql-15 curl openssl xvfb xauth xdotool dbus-daemon dbus-session-bus-common clang-14 libclang-rt-14-dev
           gnome-keyring libsecret-tools
           tzdata)
fi
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends --no-upgrade "${missing[@]}"
fi
