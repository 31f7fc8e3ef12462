#!/usr/bin/env bash
# Configures build/release, the build that users run and the test command
# runs again, with its one set of options, and builds the given targets
# (everything when none is given). scripts/run.sh and scripts/test.sh both
# build through here, so neither reconfigures or rebuilds the other's work.
#   scripts/release-build.sh [TARGET ...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_SANITIZER=none \
  -DBRINDLE_BUILD_TESTS=ON -DBRINDLE_BUILD_BENCH=ON >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build/release -j"$(nproc)" "${targets[@]}"
