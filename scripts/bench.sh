#!/usr/bin/env bash
# Measures render speed on this machine: qv_bench's figures (every factory program through the
# host interface and held inside the process, the seeded random programs with six notes, and no
# voice sounding), then the same six-note chord held through quarvane-host compare on amsynth,
# ZynAddSubFX and every factory program of Quarvane in one run, with the ratios.
# Usage: scripts/bench.sh [BUILD_DIR] (default build)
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
zyn=$(dpkg -L zynaddsubfx-vst | grep -E '/ZynAddSubFX\.so$' | head -n 1)

"$root/scripts/build-profiled.sh" "$build" -DQV_TESTS=ON
host="$build/host/quarvane-host"
quarvane="$build/entry/Quarvane.so"

# Five passes of each benchmark, and the best of them: one pass moves by 30 % and more on a
# shared machine.
echo "== qv_bench, best of 5 passes"
echo "   (rt_factor: seconds of audio per CPU second; ns_sample: CPU per sample)"
# BM_FactoryProgram also selects BM_FactoryProgramSixNotes, the chord held in the process.
"$build/bench/qv_bench" --benchmark_filter='BM_(FactoryProgram|RandomProgram|Idle)' \
    --benchmark_min_time=0.3 --benchmark_repetitions=5 >"$build/bench-passes.txt"
awk '/^BM_/ && $1 !~ /_(mean|median|stddev|cv)$/ {
    match($0, /rt_factor=[0-9.e+]+/)
    r = substr($0, RSTART + 10, RLENGTH - 10) + 0
    if (!($1 in best)) { order[++n] = $1 }
    if (!($1 in best) || r > best[$1]) { best[$1] = r; line[$1] = $0 }
}
END { for (i = 1; i <= n; i++) print line[order[i]] }' "$build/bench-passes.txt" \
    | tee "$build/bench.txt"
lowest() { grep "^$1/" "$build/bench.txt" | sed -E 's/.*rt_factor=([0-9.e+]+).*/\1/' \
    | sort -g | head -n 1; }
echo "Lowest factory program: $(lowest BM_FactoryProgram) x real time through the host," \
    "$(lowest BM_FactoryProgramSixNotes) x held in the process (target 300)"
echo "Lowest random program:  $(lowest BM_RandomProgram) x real time (target 250)"
echo "Idle: $(grep '^BM_Idle' "$build/bench.txt" | sed -E 's/.*ns_sample=([0-9.]+).*/\1/') ns per sample (target 40)"

# All the instruments in one run, taking turns in short chunks, so that every figure sees the
# same machine state; each prints as "ENTRY: N x real time". Program 0 for the Debian
# instruments, as render plays.
echo "== The six-note chord held for $seconds s at 44.1 kHz in blocks of 512, quarvane-host compare"
entries=("$amsynth@0" "$zyn@0")
for p in $(seq 0 15); do
    entries+=("$quarvane@$p")
done
"$host" compare "${entries[@]}" --notes "$notes" --seconds "$seconds" | tee "$build/compare.txt"
figures=$(sed -nE 's/.*: ([0-9.]+) x real time$/\1/p' "$build/compare.txt")
if [ "$(echo "$figures" | wc -w)" -ne "${#entries[@]}" ]; then
    echo "bench.sh: quarvane-host compare printed no figure for some instrument" >&2
    exit 1
fi
echo "$figures" | paste -sd " " | awk '{
    a = $1; z = $2; low = $3; sum = 0
    for (i = 3; i <= NF; i++) { sum += $i; if ($i < low) low = $i }
    mean = sum / (NF - 2)
    printf "amsynth:      %.1f x real time\n", a
    printf "ZynAddSubFX:  %.1f x real time\n", z
    printf "Quarvane, factory programs: mean %.1f x, lowest %.1f x\n", mean, low
    printf "Ratio to amsynth:     mean %.2f, lowest %.2f\n", mean / a, low / a
    printf "Ratio to ZynAddSubFX: mean %.2f, lowest %.2f\n", mean / z, low / z
}'
