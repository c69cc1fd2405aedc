#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once on a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. Tests labelled x11 run under a virtual server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24")

"$root/scripts/build.sh" "$root/build" -DQV_TESTS=ON -DQV_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE x11
"${xvfb[@]}" ctest --test-dir "$root/build" --output-on-failure -L x11

"$root/scripts/build.sh" "$root/build-asan" -DQV_TESTS=ON -DQV_WERROR=ON -DQV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE x11
"${xvfb[@]}" ctest --test-dir "$root/build-asan" --output-on-failure -L x11
