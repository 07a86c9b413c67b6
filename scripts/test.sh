#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations,
# runs every test suite on both through CTest, then each fuzz target for 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
status=0
for kind in release asan; do
    scripts/build.sh "$kind"
    dir=build; [[ $kind == asan ]] && dir=build-asan
    echo "=== tests: $kind ==="
    ctest --test-dir "$dir" --output-on-failure -j2 || status=1
done
scripts/fuzz.sh 20 || status=1
exit $status
