#!/bin/bash
# Installs the Debian 12 packages the builds, the tests and the demo need; only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config python3 git
    zlib1g-dev libssl-dev openssl googletest libpugixml-dev libdivsufsort-dev bsdiff xdelta3 bc
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
    wine64 wine libgnutls30 xvfb x11-utils fonts-wqy-microhei locales
    clang clang-format libfuzzer-14-dev libclang-rt-14-dev
    nginx-light libnginx-mod-http-js curl time imagemagick wrk tinyproxy rsyslog chromium
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
