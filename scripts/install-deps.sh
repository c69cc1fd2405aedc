#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail

# The editor's form layer: FreeType, xcb, and the font file compiled into the plug-in.
packages=(build-essential cmake binutils libfreetype-dev libxcb1-dev fonts-liberation2)
if [ "${1:-build}" = test ]; then
    # GoogleTest and Google Benchmark; a second VST 2 instrument for the host's own tests.
    packages+=(libgtest-dev libbenchmark-dev amsynth)
    # The X11 tests: XTEST through xcb, a virtual server, and xauth, which xvfb-run needs.
    packages+=(libxcb-xtest0-dev xvfb xauth)
    # The fuzz target: clang and its libFuzzer runtime.
    packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
