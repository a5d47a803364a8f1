#!/bin/bash
# The updater's main job: builds the Windows executable and runs it under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset windows
cmake --build --preset windows --target updater
scripts/wine-run --prefix build/windows/wine build/windows/app/updater.exe
echo "updater exited with code $?"
