#!/bin/bash
# Every figure of the download benchmarks under Wine in one table, each against its reference in the same run:
# over a user's line through bench/line_relay.py (100 files of 16 KiB at 50 ms and at 300 ms, over http and
# https; a 24 MiB file whose connection is reset half-way, in one run and across two runs with the line down in
# between), and on loopback against the floor (256 MiB and a release of real PE files to the program's start,
# 300 files of 16 KiB). Arguments go to both scripts: --runs N, --updater PATH, --build-dir DIR.
#
#   flock /tmp/vornik-18080.lock bench/line.sh [--runs 3] [--updater other/updater.exe]
#
# Needs the windows build's updater and e2e_support targets, and bench/floor.exe.
set -euo pipefail
cd "$(dirname "$0")/.."

bench/line_bench.py "$@"
bench/line_bench.py --rows --rtt-ms 300 "$@"
bench/line_bench.py --rows --https "$@"
bench/line_bench.py --rows --dropped "$@"
bench/line_bench.py --rows --across-runs "$@"
bench/download_wine.py --rows --only big --only many --only release "$@"
