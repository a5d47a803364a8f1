#!/bin/bash
# Builds the optimised engine and times ParseManifest against pugixml on the same manifest text.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset native-release >/dev/null
cmake --build build/native-release --target manifest_bench -j2
build/native-release/bench/manifest_bench
