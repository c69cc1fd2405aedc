#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/install-deps.sh [build|test|windows]
#   windows: the mingw-w64 cross compilers, GoogleTest's sources for them, and Wine (32-bit and
#   64-bit) to run the Windows builds' tests.
set -euo pipefail

# The editor's form layer: FreeType, xcb, and the font file compiled into the plug-in.
packages=(build-essential cmake binutils libfreetype-dev libxcb1-dev fonts-liberation2)
mode=${1:-build}
if [ "$mode" = windows ]; then
    packages=(cmake g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine wine32 wine64)
elif [ "$mode" = test ]; then
    # GoogleTest and Google Benchmark; a second VST 2 instrument for the host's own tests.
    packages+=(libgtest-dev libbenchmark-dev amsynth)
    # The X11 tests: XTEST through xcb, a virtual server, and xauth, which xvfb-run needs.
    packages+=(libxcb-xtest0-dev xvfb xauth)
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
# wine32 is an i386 package: 32-bit Windows programs need 32-bit Wine.
if [ "$mode" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
