#!/bin/bash
# Builds the fuzz targets (fuzz preset: clang, libFuzzer, AddressSanitizer, UBSan) and runs each for SECONDS
# (default 60) on a scratch copy of its seed corpus, so the tree stays as it is. Prints per target the executions
# run, the corpus size reached and any crash; exits 1 when any target crashed, leaked, hung, allocated without
# bound or tripped a sanitizer. The inputs that show it are kept under build/fuzz/run/<target>/artifacts/.
#
#   fuzz/run.sh [--merge] [SECONDS] [TARGET...]
#
# TARGET is a name of fuzz/<name>.cpp (default: all). --merge adds the inputs that reached new code to the seed
# corpus in fuzz/corpus/<name>/ (minimised by libFuzzer's merge).
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [[ ${1:-} == --merge ]]; then
    merge=1
    shift
fi
seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
    for source in fuzz/*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi

cmake --preset fuzz >/dev/null
if ! cmake --build --preset fuzz -j2 >build/fuzz/build.log 2>&1; then
    cat build/fuzz/build.log >&2
    exit 1
fi

# A single allocation above 512 MiB, or a process above 2 GiB, is an allocation that the input drives without
# bound: no parser needs that much for inputs of a few kilobytes.
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
failed=()
printf '%-14s %12s %8s %10s  %s\n' target executions inputs bytes outcome
for target in "${targets[@]}"; do
    binary=build/fuzz/fuzz/fuzz_$target
    [[ -x $binary ]] || { echo "no fuzz target $target" >&2; exit 2; }
    scratch=build/fuzz/run/$target
    rm -rf "$scratch"
    mkdir -p "$scratch/corpus" "$scratch/artifacts"
    cp fuzz/corpus/"$target"/* "$scratch/corpus/"
    options=("${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/artifacts/")
    [[ -f fuzz/$target.dict ]] && options+=(-dict="fuzz/$target.dict")

    status=0
    "$binary" "${options[@]}" "$scratch/corpus" >"$scratch/log" 2>&1 || status=$?
    executions=$(sed -n 's/^stat::number_of_executed_units: //p' "$scratch/log" | tail -1)
    inputs=$(find "$scratch/corpus" -type f | wc -l)
    bytes=$(du -sb "$scratch/corpus" | cut -f1)
    artifacts=$(find "$scratch/artifacts" -type f)
    if ((status == 0)) && [[ -z $artifacts ]]; then
        outcome=ok
    else
        outcome="FAILED (exit $status): $(grep -m1 -E '^(SUMMARY|==[0-9]+== ?ERROR|ERROR:|property broken)' \
            "$scratch/log" || echo 'see log')"
        failed+=("$target")
    fi
    printf '%-14s %12s %8s %10s  %s\n' "$target" "${executions:-?}" "$inputs" "$bytes" "$outcome"
    for artifact in $artifacts; do
        echo "    reproducer: $artifact   (log: $scratch/log)"
    done

    if ((merge)); then
        "$binary" -merge=1 "${limits[@]}" "fuzz/corpus/$target" "$scratch/corpus" >"$scratch/merge.log" 2>&1
    fi
done

if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]}" >&2
    exit 1
fi
