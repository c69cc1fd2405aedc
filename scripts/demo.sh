#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and renders a phrase on the first factory program,
# the lead "ThickSaw", to a WAV file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" build
"$root/scripts/build-profiled.sh" "$root/build" -DQV_TESTS=OFF
out="$root/build/demo.wav"
"$root/build/host/quarvane-host" render "$root/build/entry/Quarvane.so" \
    --program 0 --notes 57,60,64,69,67,64,65,62,60 --step 0.3 --seconds 4.5 --out "$out"
echo "Plug-in: $root/build/entry/Quarvane.so"
echo "Demo:    $out"
