#!/usr/bin/env bash
# Installs what the tests need, builds and runs every test:
#   build/asan     AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite
#   build/tsan     ThreadSanitizer, the concurrency tests
#   build/release  the program as users run it, the tools and the benchmarks
#                  (built, not run), and the whole suite again
# Desktop tests (label display) each run on a private Xvfb of their own
# (scripts/xvfb-private.sh); the display this script starts serves anything
# else that needs one.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
start_xvfb() {
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local num; read -r num <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$num"
}
start_xvfb

summary=()
total_pass=0; total_fail=0
run_ctest() { # build-dir [ctest args...]
  local dir=$1; shift
  local log; log=$(mktemp)
  set +e
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --no-tests=error "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n1 || true)
  if [ -n "$line" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + total - failed)); total_fail=$((total_fail + failed))
  elif [ "$rc" -ne 0 ]; then
    total_fail=$((total_fail + 1))
  fi
  rm -f "$log"
  return "$rc"
}

status=0
configure_build() { # dir sanitizer [extra cmake args]
  local dir=$1 san=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_SANITIZER="$san" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

echo "== address + undefined sanitizer build"
configure_build build/asan address
run_ctest build/asan || status=1

echo "== thread sanitizer build (concurrency tests)"
configure_build build/tsan thread
run_ctest build/tsan -L tsan || status=1

echo "== release build (program, tools, benchmarks, the whole suite)"
if scripts/release-build.sh; then
  run_ctest build/release || status=1
else
  status=1
  total_fail=$((total_fail + 1))
fi

echo
echo "all: $total_pass passed, $total_fail failed"
exit $status
