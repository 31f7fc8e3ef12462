#!/usr/bin/env bash
# As xvfb-private.sh, on a display whose root window is white (Xvfb -wr):
# no compositor, and whatever the windows leave uncovered shows white.
XVFB_PRIVATE_ARGS=-wr exec "$(dirname "$0")/xvfb-private.sh" "$@"
