#!/usr/bin/env bash
# Installs what is missing, builds the server and starts it.
# With no arguments it shares the current directory on port 8080;
# any arguments are passed to nimb instead (see: build/nimb --help).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

"$repo/scripts/setup.sh"
"$repo/scripts/build.sh" release --server-only
if (($#)); then
    exec "$repo/build/nimb" "$@"
fi
exec "$repo/build/nimb" --path "$(pwd)" --port 8080
