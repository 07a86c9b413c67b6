#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each in turn:
#   scripts/fuzz.sh [seconds-per-target] [target...]   (default 20 s, every target)
# A target runs on a scratch copy of its seeds in tests/fuzz/corpus/<target>/, so what it
# discovers stays out of the repo. A crash, a sanitizer report, a broken property or a hang
# fails the script; the input that did it is kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
    for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi

scripts/setup.sh clang-16 libclang-rt-16-dev
CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DNIMB_FUZZ=ON >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p build-fuzz/artifacts
status=0
echo "=== fuzzing: ${seconds} s per target ==="
for name in "${targets[@]}"; do
    cp -r "tests/fuzz/corpus/$name" "$scratch/$name"
    log=$scratch/$name.log
    if build-fuzz/fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
        "$scratch/$name" >"$log" 2>&1; then
        verdict="no crash"
    else
        verdict="FAILED"
        status=1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$name: ${runs:-?} executions, $verdict"
    if [[ $verdict == FAILED ]]; then tail -n 60 "$log"; fi
done
exit $status
