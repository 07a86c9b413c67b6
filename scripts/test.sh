#!/usr/bin/env bash
# Installs what is missing, then runs every suite once, each where it tells the most:
# - the sanitizer build (ASan + UBSan): unit, black-box and WebDAV suites, and a replay of
#   every fuzz target's corpus;
# - the release build: the browser suites, the big-file test and the black-box files that
#   need full speed or an allocator without reserves (label "release").
# The release server compiles while the sanitizer suites run (they spend much of their time
# waiting on servers and clients). Long, random fuzzing is scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
status=0
started=$SECONDS
suite_time() { echo "=== $1: $((SECONDS - $2)) s ==="; }

t=$SECONDS
scripts/build.sh asan
suite_time "sanitizer build" $t

release_log=$(mktemp)
trap 'rm -f "$release_log"' EXIT
nice -n 10 scripts/build.sh release --black-box >"$release_log" 2>&1 &
release_build=$!

echo "=== tests: sanitizer build ==="
t=$SECONDS
# Three at a time on two cores: these tests wait on servers and sockets a third of the time.
ctest --test-dir build-asan --output-on-failure -j3 -LE '^(browser|big)$' || status=1
suite_time "sanitizer suites" $t

t=$SECONDS
if ! wait $release_build; then
    cat "$release_log"
    echo "=== the release build failed ==="
    exit 1
fi
suite_time "rest of the release build" $t

echo "=== tests: release build ==="
t=$SECONDS
ctest --test-dir build --output-on-failure -j2 -L '^(browser|big|release)$' || status=1
suite_time "release suites" $t
suite_time "everything" $started
exit $status
