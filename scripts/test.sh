#!/usr/bin/env bash
# Installs what is missing, then runs every suite once, each where it tells the most:
# - the sanitizer build (ASan + UBSan): unit, black-box and WebDAV suites;
# - the release build: the browser suites, the big-file test and the black-box files that
#   need full speed or an allocator without reserves (label "release");
# - each fuzz target for 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
status=0
started=$SECONDS
suite_time() { echo "=== $1: $((SECONDS - $2)) s ==="; }

scripts/build.sh asan
echo "=== tests: sanitizer build ==="
t=$SECONDS
ctest --test-dir build-asan --output-on-failure -j2 -LE '^(browser|big)$' || status=1
suite_time "sanitizer suites" $t

scripts/build.sh release --black-box
echo "=== tests: release build ==="
t=$SECONDS
ctest --test-dir build --output-on-failure -j2 -L '^(browser|big|release)$' || status=1
suite_time "release suites" $t

t=$SECONDS
scripts/fuzz.sh 20 || status=1
suite_time "fuzzing" $t
suite_time "everything" $started
exit $status
