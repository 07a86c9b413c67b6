#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [release|asan] [--server-only]  (default release)
# --server-only builds just the server, without the test suites and their tools.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
case "$kind" in
    release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_SANITIZE=ON) ;;
    *) echo "usage: $0 [release|asan] [--server-only]" >&2; exit 2 ;;
esac
targets=()
if [[ ${2:-} == --server-only ]]; then
    flags+=(-DBUILD_TESTING=OFF)
    targets=(--target nimb)
else
    flags+=(-DBUILD_TESTING=ON)
fi

# Paths inside the tree are hashed relative to it, so every clone shares one compiler cache.
export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
