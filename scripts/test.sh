#!/bin/bash
# Every test, both builds: installs what is missing, configures, builds, runs (native; Windows under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

echo "== formatting (.clang-format)"
scripts/check-format.sh

echo "== native (AddressSanitizer + UBSan)"
cmake --workflow --preset native

echo "== fuzz (libFuzzer + AddressSanitizer + UBSan, 10 s per parser)"
fuzz/run.sh 10

echo "== windows (mingw-w64, tests under Wine)"
cmake --preset windows
cmake --build --preset windows
scripts/wine-run --prefix build/windows/wine --setup-only
scripts/with-display ctest --preset windows
