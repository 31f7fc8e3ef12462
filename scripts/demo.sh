#!/usr/bin/env bash
# Installs the sample game from a fake file server on loopback:
#   scripts/demo.sh BUILD-DIR [INSTALL-FOLDER]
# Starts brindle-fake-server with a freshly generated signing key, points the
# BRINDLE_* settings at it, runs brindle-fetch into the folder (a temporary
# one when none is given) and stops the server again.
set -euo pipefail
build=${1:?usage: scripts/demo.sh BUILD-DIR [INSTALL-FOLDER]}
target=${2:-}

server_bin="$build/tools/brindle-fake-server"
fetch_bin="$build/tools/brindle-fetch"
for b in "$server_bin" "$fetch_bin"; do
  [ -x "$b" ] || { echo "demo: $b is missing; build first" >&2; exit 1; }
done

# A demo key: 22 letters and digits, made up for this run only.
BRINDLE_URL_SIGN_KEY=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 22 || true)
export BRINDLE_URL_SIGN_KEY
export BRINDLE_REFERER=${BRINDLE_REFERER:-files.brindle.demo}
export BRINDLE_COLLECTOR_HOST=${BRINDLE_COLLECTOR_HOST:-127.0.0.1}

tmp=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkfifo "$tmp/urls"
"$server_bin" --sample >"$tmp/urls" &
server_pid=$!
read -r line <"$tmp/urls"
for assignment in $line; do export "${assignment?}"; done
echo "file server:  $BRINDLE_FILE_SERVER_URL"
echo "time service: $BRINDLE_TIME_SERVICE_URL"

if [ -z "$target" ]; then target="$tmp/Brindle Wick"; fi
echo "installing into: $target"
"$fetch_bin" "$target"
echo "installed files:"
(cd "$target" && find . -type f | sort)
