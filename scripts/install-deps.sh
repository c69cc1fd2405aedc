#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/install-deps.sh [build|test|windows]
#   windows: the mingw-w64 cross compilers, GoogleTest's and FreeType's sources for them, and
#   Wine (32-bit and 64-bit) to run the Windows builds' tests.
set -euo pipefail

# The editor's form layer: FreeType, xcb, and the font file compiled into the plug-in.
packages=(build-essential cmake binutils libfreetype-dev libxcb1-dev fonts-liberation2)
mode=${1:-build}
if [ "$mode" = windows ]; then
    packages=(cmake dpkg-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine wine32 wine64)
elif [ "$mode" = test ]; then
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

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    # wine32 is an i386 package: 32-bit Windows programs need 32-bit Wine.
    if [ "$mode" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# FreeType has no mingw-w64 package: the Windows builds compile Debian's source package, patched
# as Debian builds it, in the version the Linux build links (cmake/FreetypeFromSource.cmake).
freetype_source=/usr/local/src/freetype
if [ "$mode" = windows ] && [ ! -f "$freetype_source/CMakeLists.txt" ]; then
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
    then
        $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        $sudo apt-get update -qq
    fi
    version=$(dpkg-query -W -f='${Version}' libfreetype-dev 2>/dev/null || true)
    work=$(mktemp -d)
    echo "Fetching the source package freetype ${version}"
    (cd "$work" && { apt-get source -qq "freetype=$version" || apt-get source -qq freetype; }) \
        >/dev/null
    unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'freetype-*' | head -n 1)
    $sudo mkdir -p "$(dirname "$freetype_source")"
    $sudo mv "$unpacked" "$freetype_source"
    rm -rf "$work"
fi
