#!/usr/bin/env bash
# Builds one configuration: scripts/build.sh [release|asan] [--server-only|--black-box]
# (default release, everything).
#   --server-only  just the server, without the test suites and their tools;
#   --black-box    the server with the black-box and browser suites registered for CTest,
#                  without building the unit tests.
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
case "$kind" in
    release) dir=build; flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    # -Og with line tables compiles in a third of the time of -O2 -g, and a sanitizer's
    # report still names file and line of every frame.
    asan) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_SANITIZE=ON
                                 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-Og -g1 -DNDEBUG") ;;
    *) echo "usage: $0 [release|asan] [--server-only|--black-box]" >&2; exit 2 ;;
esac
targets=()
case "${2:-}" in
    --server-only) flags+=(-DBUILD_TESTING=OFF); targets=(--target nimb) ;;
    --black-box) flags+=(-DBUILD_TESTING=ON); targets=(--target nimb) ;;
    "") flags+=(-DBUILD_TESTING=ON) ;;
    *) echo "usage: $0 [release|asan] [--server-only|--black-box]" >&2; exit 2 ;;
esac

cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" "${targets[@]}"
