#!/bin/bash
# Every test, both builds: installs what is missing, configures, builds, runs (native; Windows under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

echo "== formatting (.clang-format)"
scripts/check-format.sh

echo "== floors of the engine (update/ includes only downwards)"
scripts/check-layers.py

echo "== native (AddressSanitizer + UBSan)"
cmake --workflow --preset native

echo "== fuzz (libFuzzer + AddressSanitizer + UBSan, 10 s per parser)"
fuzz/run.sh 10

echo "== windows (mingw-w64, tests under Wine)"
cmake --preset windows
cmake --build --preset windows
scripts/wine-run --prefix build/windows/wine --setup-only
# A second try for a failed test: twice in the recent full runs one of two tests running side by side ended in
# under 0.2 s with no output at all (file_replacement_test, install_name_test), not seen again in 15 runs of
# those and three other tests side by side; wine-run now names the exit code, for the next time. A test that
# fails for a reason of its own fails both tries.
scripts/with-display ctest --preset windows --repeat until-pass:2
