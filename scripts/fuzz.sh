#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs them, one per core at a time:
#   scripts/fuzz.sh [--grow] [seconds-per-target] [target...]   (default 20 s, every target)
# A target runs on a scratch copy of its corpus in tests/fuzz/corpus/<target>/. With --grow,
# the inputs that reached new code are merged back into that corpus (to be committed: the
# test command replays it); without, what the run discovers stays out of the repo.
# A crash, a sanitizer report, a broken property or a hang fails the script; the input that
# did it is kept in build-fuzz/artifacts/ (fix the fault, then add the input to the corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

grow=false
if [[ ${1:-} == --grow ]]; then grow=true; shift; fi
seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

scripts/setup.sh clang-16 libclang-rt-16-dev
# File by file, not in unity batches: this build also shows that each file compiles alone.
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DNIMB_FUZZ=ON -DNIMB_UNITY=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts

# One target per core at a time (a fuzzer runs on one thread); verdicts in target order.
fuzz_one() {
    local name=$1
    cp -r "tests/fuzz/corpus/$name" "$scratch/$name"
    if build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
        "$scratch/$name" >"$scratch/$name.log" 2>&1; then
        echo "no crash" >"$scratch/$name.verdict"
        if $grow; then
            build-fuzz/fuzz/fuzz_"$name" -merge=1 "tests/fuzz/corpus/$name" "$scratch/$name" \
                >>"$scratch/$name.log" 2>&1 || echo "FAILED" >"$scratch/$name.verdict"
        fi
    else
        echo "FAILED" >"$scratch/$name.verdict"
    fi
}

echo "=== fuzzing: ${seconds} s per target, $(nproc) at a time ==="
for name in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
    fuzz_one "$name" &
done
wait

status=0
for name in "${targets[@]}"; do
    verdict=$(cat "$scratch/$name.verdict" 2>/dev/null || echo FAILED)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$name.log")
    echo "$name: ${runs:-?} executions, $verdict"
    if [[ $verdict == FAILED ]]; then
        status=1
        tail -n 60 "$scratch/$name.log"
    fi
done
exit $status
