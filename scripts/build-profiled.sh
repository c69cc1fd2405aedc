#!/usr/bin/env bash
# Configures and builds one build tree whose code is optimised from a profile of the plug-in's
# own renders: an instrumented build beside it (DIR-profile) first plays a chord on every
# factory program and on the seeded random programs of the benchmarks. Optimisation by profile
# changes no result, only the code's layout and inlining.
# Usage: scripts/build-profiled.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
train="$dir-profile"
profile="$train/profile"
rm -rf "$profile"
cmake -S "$root" -B "$train" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF \
    -DQV_PGO=generate -DQV_PGO_DIR="$profile" >/dev/null
cmake --build "$train" -j"$(nproc)" --target Quarvane quarvane-host
play() {
    "$train/host/quarvane-host" render "$train/entry/Quarvane.so" --notes 48,55,60,64,67,72 \
        --seconds 4 --out "$train/training.wav" "$@" >/dev/null
}
for program in $(seq 0 15); do
    play --program "$program"
done
for seed in $(seq 1 20); do
    play --random "$seed"
done
"$root/scripts/build.sh" "$dir" -DQV_PGO=use -DQV_PGO_DIR="$profile" "$@"
