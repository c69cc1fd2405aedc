#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and fuzzes the plug-in through its entry point, on every core.
# Usage: scripts/fuzz.sh [SECONDS [JOBS]]    default: one hour, one job per core
# The corpus grows in build-fuzz/corpus and is kept between runs; a crashing input is written
# to build-fuzz/artifacts and stops the run. Replay one with: build-fuzz/fuzz/quarvane_fuzz FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-3600}
jobs=${2:-$(nproc)}
dir="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target quarvane_fuzz quarvane_fuzz_seeds
"$dir/fuzz/quarvane_fuzz_seeds" "$dir/seeds"
mkdir -p "$dir/corpus" "$dir/artifacts"
"$dir/fuzz/quarvane_fuzz" -fork="$jobs" -max_total_time="$seconds" \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$dir/seeds"
