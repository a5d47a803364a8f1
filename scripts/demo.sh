#!/bin/bash
# The updater's main job: installs what is missing, builds the Windows program, starts a sample update service
# on 127.0.0.1 offering newer versions of a sample installation's files, runs the real updater.exe under Wine
# (on this display, or in Xvfb when there is none) and prints what was updated.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target updater e2e_support
exec /usr/bin/python3 tests/e2e/demo.py --build-dir build/windows --source-dir . "$@"
