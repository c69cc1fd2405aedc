#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once on a normal build, then under
# AddressSanitizer and UndefinedBehaviorSanitizer, built by GCC and again by clang. Tests
# labelled x11 run under a virtual server.
# Then a short fuzz run, and the thread stress tests under ThreadSanitizer.
# Then the Windows DLLs, 64-bit and 32-bit, are cross-built and their tests run under Wine, with
# renders compared with the normal build's; the Win32 window tests (windows-x11) under the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)
# No reset when the last client leaves: a test that closes its windows and opens new ones would
# otherwise find the server still resetting and fail to connect.
xvfb=(xvfb-run -a -s "-screen 0 1024x768x24 -noreset")

"$root/scripts/build-profiled.sh" "$root/build" -DQV_TESTS=ON -DQV_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j"$jobs" -LE x11
"${xvfb[@]}" ctest --test-dir "$root/build" --output-on-failure -L x11

"$root/scripts/build.sh" "$root/build-asan" -DQV_TESTS=ON -DQV_WERROR=ON -DQV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -LE x11
"${xvfb[@]}" ctest --test-dir "$root/build-asan" --output-on-failure -L x11

# Clang's sanitizers check more than GCC's: pointer arithmetic past a member array, for one.
CC=clang CXX=clang++ "$root/scripts/build.sh" "$root/build-asan-clang" -DQV_TESTS=ON \
    -DQV_WERROR=ON -DQV_SANITIZE=ON
ctest --test-dir "$root/build-asan-clang" --output-on-failure -j"$jobs" -LE x11

# Fuzzing: 90 seconds here; scripts/fuzz.sh with no arguments is the long run.
"$root/scripts/fuzz.sh" 90

# The thread stress tests (label tsan) in their own ThreadSanitizer build.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=ON \
    -DQV_WERROR=ON -DQV_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j"$jobs" --target qv_stress_tests
ctest --test-dir "$root/build-tsan" --output-on-failure -L tsan
"$root/scripts/install-deps.sh" windows
for target in win64:x86_64 win32:i686; do
    dir="$root/build-${target%%:*}"
    toolchain="$root/cmake/mingw-w64-${target##*:}.cmake"
    "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQV_TESTS=ON \
        -DQV_WERROR=ON -DQV_LINUX_BUILD="$root/build"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -L '^windows$'
    "${xvfb[@]}" ctest --test-dir "$dir" --output-on-failure -L windows-x11
done
