#!/usr/bin/env bash
# Runs one desktop test on a display of its own (a private Xvfb, no window
# manager), so tests running side by side never share a screen, a pointer or
# the keyboard focus. Without Xvfb the command runs on the display it was given.
# -noreset: the server must not reset when its last client leaves, or a
# program connecting at that moment is refused.
# XVFB_PRIVATE_ARGS adds options of the server's own (xvfb-white-root.sh).
set -u
# Listing a test program's cases (ctest's discovery) needs no display.
for arg in "$@"; do
  [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done
tmp=$(mktemp -d)
mkfifo "$tmp/fd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset ${XVFB_PRIVATE_ARGS:-} 3>"$tmp/fd" >/dev/null 2>&1 &
xvfb_pid=$!
num=""
read -r -t 30 num <"$tmp/fd" || true
rm -rf "$tmp"
if [ -n "$num" ]; then
  export DISPLAY=":$num"
  # Wait until the server takes connections before the test's first client.
  for _ in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
else
  kill "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
fi
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
stop() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; }
trap 'stop; exit 143' TERM INT HUP
"$@" &
child=$!
wait "$child"
rc=$?
if [ -n "$xvfb_pid" ]; then
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
fi
exit $rc
