#!/bin/bash
# Fails on any C or C++ source of the repository that .clang-format would change (include order included), and
# names each one; `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ ${1:-} == --fix ]]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
# One clang-format for all: it names each file it would change in its warnings ("FILE:LINE:COL: error: ...").
report=$(clang-format --dry-run --Werror "${sources[@]}" 2>&1) && status=0 || status=$?
if ((status)); then
    grep -oE '^[^:]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted by .clang-format: /' >&2
    echo "run scripts/check-format.sh --fix" >&2
    exit 1
fi
echo "formatting: ${#sources[@]} sources as .clang-format lays them out"
