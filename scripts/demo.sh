#!/usr/bin/env bash
# Installs a game from a fake file server on loopback through the
# installer's window:
#   scripts/demo.sh BUILD-DIR [plain | slow | fail]
#   scripts/demo.sh --help
# Starts brindle-fake-server with a freshly generated signing key, points the
# BRINDLE_* settings at it, runs brindle-wick-installer and stops the server
# when the window closes. Needs a display.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/demo.sh BUILD-DIR [plain | slow | fail]
       scripts/demo.sh --help

Runs the installer's window against a fake file server on this machine
(brindle-fake-server, started with a signing key made up for the run), in
one of three variants:

  plain  the sample game (ten files, about 3.4 MiB, Chinese names among them),
         served at full speed: the install ends within a second or so
  slow   the same game sent at 256 KiB/s, so that the progress page shows
         the bar, the percentage and the sizes for about fifteen seconds
  fail   a game of one 8 MiB file that the server refuses (503) eleven times:
         the window's eleven passes all fail (about half a minute, three
         seconds apart), and the page shows the failure text and a retry
         button; press retry and the file arrives (at 2 MiB/s, so the
         progress shows), the install finishes

The default is plain. Everything the demo makes stays in
  ${XDG_DATA_HOME:-$HOME/.local/share}/brindle-demo
the window offers "Brindle Wick" there as the install folder, and the two
launchers go to its "desktop" folder (BRINDLE_COMMON_DESKTOP), not to your
desktop. The demo prints both places when the window closes. Needs a
display (X11 or XWayland) and a build: bash scripts/run.sh makes one.
EOF
}

for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
  esac
done
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "demo: wrong arguments (see scripts/demo.sh --help)" >&2
  exit 2
fi
build=$1
variant=${2:-plain}
case "$variant" in
  plain) server_args=(--sample) ;;
  slow) server_args=(--sample --rate 256) ;;
  fail) server_args=(--big 8 --fail-first 11 --rate 2048) ;;
  *) echo "demo: unknown variant '$variant': plain, slow or fail (see scripts/demo.sh --help)" >&2; exit 2 ;;
esac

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

# The demo's own folder: the install folder the window offers (it adds
# "/Brindle Wick") and the desktop that receives the launchers. Launchers of
# an earlier run go first, so that what is there afterwards is this run's.
demo_home="${XDG_DATA_HOME:-$HOME/.local/share}/brindle-demo"
desktop="$demo_home/desktop"
mkdir -p "$desktop"
rm -f "$desktop"/*.desktop
export BRINDLE_COMMON_DESKTOP="$desktop"

tmp=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

mkfifo "$tmp/urls"
"$server_bin" "${server_args[@]}" >"$tmp/urls" &
server_pid=$!
read -r line <"$tmp/urls"
for assignment in $line; do export "${assignment?}"; done
echo "demo: variant $variant (brindle-fake-server ${server_args[*]})"
echo "file server:  $BRINDLE_FILE_SERVER_URL"
echo "time service: $BRINDLE_TIME_SERVICE_URL"
echo "install folder the window offers: $demo_home/Brindle Wick"
echo "launchers go to: $desktop"

set +e
env "ProgramFiles(x86)=$demo_home" "$installer_bin"
rc=$?
set -e
echo "installer exited with $rc"

# Where the launchers went, and where the game went: each launcher starts
# its program in the program's folder (its Path line), a folder below the
# install folder.
shopt -s nullglob
launchers=("$desktop"/*.desktop)
if [ ${#launchers[@]} -eq 0 ]; then
  echo "no launchers were made (the install did not finish)"
else
  echo "launchers made in $desktop:"
  for f in "${launchers[@]}"; do
    folder=$(sed -n 's/^Path=//p' "$f" | sed 's/\\s/ /g; s/\\\\/\\/g')
    echo "  $(basename "$f")  (starts in $folder)"
    if [ "$(basename "$f")" = "Brindle Wick.desktop" ] && [ -n "$folder" ]; then
      game_folder=$(dirname "$folder")
    fi
  done
  if [ -n "${game_folder:-}" ]; then
    echo "the game went to: $game_folder"
  fi
fi
exit $rc
