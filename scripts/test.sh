#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer configurations,
# and runs every test suite on both through CTest.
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
exit $status
