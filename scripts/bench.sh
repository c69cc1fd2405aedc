#!/usr/bin/env bash
# Measures render speed on this machine: qv_bench's figures (every factory program and the
# seeded random programs with six notes, and no voice sounding), then the same six-note chord
# rendered side by side through quarvane-host on Quarvane, amsynth and ZynAddSubFX, with the
# ratios. Usage: scripts/bench.sh [BUILD_DIR] (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=20
notes=48,55,60,64,67,72

"$root/scripts/install-deps.sh" test
# The second instrument to compare with; only this script needs it.
if ! dpkg-query -W -f='${Status}' zynaddsubfx-vst 2>/dev/null | grep -q 'install ok installed'; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        zynaddsubfx-vst
fi
amsynth=/usr/lib/vst/amsynth_vst.so
zyn=$(dpkg -L zynaddsubfx-vst | grep -E '\.so$' | head -n 1)

"$root/scripts/build.sh" "$build" -DQV_TESTS=ON
host="$build/host/quarvane-host"
quarvane="$build/entry/Quarvane.so"

echo "== qv_bench (rt_factor: seconds of audio per CPU second; ns_sample: CPU per sample)"
"$build/bench/qv_bench" --benchmark_filter='BM_(FactoryProgram|RandomProgram|Idle)' \
    --benchmark_min_time=1 | tee "$build/bench.txt"
lowest() { grep "^$1" "$build/bench.txt" | sed -E 's/.*rt_factor=([0-9.e+]+).*/\1/' \
    | sort -g | head -n 1; }
echo "Lowest factory program: $(lowest BM_FactoryProgram) x real time (target 300)"
echo "Lowest random program:  $(lowest BM_RandomProgram) x real time (target 250)"
echo "Idle: $(grep '^BM_Idle' "$build/bench.txt" | sed -E 's/.*ns_sample=([0-9.]+).*/\1/') ns per sample (target 40)"

# Real-time factor of a render: the host prints "... N x real time". The best of three runs,
# as this machine's figures move from run to run.
rtf() {
    local out best=0 r
    out=$(mktemp --suffix=.wav)
    for _ in 1 2 3; do
        r=$("$host" render "$@" --notes "$notes" --seconds "$seconds" --out "$out" \
            | sed -nE 's/.* ([0-9.]+) x real time/\1/p')
        best=$(awk -v a="$best" -v b="$r" 'BEGIN { print (b > a) ? b : a }')
    done
    rm -f "$out"
    echo "$best"
}

echo "== The six-note chord, $seconds s at 44.1 kHz in blocks of 512, through quarvane-host"
a=$(rtf "$amsynth")
z=$(rtf "$zyn")
echo "amsynth:      $a x real time"
echo "ZynAddSubFX:  $z x real time"
list=""
for p in $(seq 0 15); do
    q=$(rtf "$quarvane" --program "$p")
    echo "Quarvane $p:  $q x real time"
    list="$list $q"
done
echo "$list" | awk -v a="$a" -v z="$z" '{
    low = $1; sum = 0
    for (i = 1; i <= NF; i++) { sum += $i; if ($i < low) low = $i }
    mean = sum / NF
    printf "Quarvane, factory programs: mean %.1f x, lowest %.1f x\n", mean, low
    printf "Ratio to amsynth:     mean %.2f, lowest %.2f\n", mean / a, low / a
    printf "Ratio to ZynAddSubFX: mean %.2f, lowest %.2f\n", mean / z, low / z
}'
