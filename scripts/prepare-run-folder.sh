#!/usr/bin/env bash
# Prepares the program's working folder: an empty recipe.db made from the schema (never
# replacing an existing database) and the reception chime.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-run}
mkdir -p "$dir"
if [ ! -e "$dir/recipe.db" ]; then
    sqlite3 "$dir/recipe.db" < "$here/resources/recipe.sql"
fi
cp -f "$here/resources/recv_mail.wav" "$dir/recv_mail.wav"
