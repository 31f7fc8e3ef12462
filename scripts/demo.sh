#!/usr/bin/env bash
# Installs the sample game from a fake file server on loopback through the
# installer's window:
#   scripts/demo.sh BUILD-DIR
# Starts brindle-fake-server with a freshly generated signing key, points the
# BRINDLE_* settings at it, runs brindle-wick-installer and stops the server
# when the window closes. Needs a display.
set -euo pipefail
build=${1:?usage: scripts/demo.sh BUILD-DIR}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display (DISPLAY is not set); the installer needs a desktop session" >&2
  exit 1
fi

server_bin="$build/tools/brindle-fake-server"
installer_bin="$build/installer/brindle-wick-installer"
for b in "$server_bin" "$installer_bin"; do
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

# The default install folder the window offers (the window adds
# "/Brindle Wick"); the installed game stays there after the demo.
default_parent="${XDG_DATA_HOME:-$HOME/.local/share}/brindle-demo"
mkdir -p "$default_parent"
echo "default install folder: $default_parent/Brindle Wick"
set +e
env "ProgramFiles(x86)=$default_parent" "$installer_bin"
rc=$?
set -e
echo "installer exited with $rc"
exit $rc
