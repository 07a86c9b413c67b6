#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building and testing need (and any
# further packages named as arguments: scripts/fuzz.sh adds its compiler so), and the web
# libraries that the pages use (npm, pinned by package-lock.json).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    libboost-dev libssl-dev libcli11-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
    libgtest-dev zlib1g-dev libbrotli-dev libvips-dev libexpat1-dev libutf8proc-dev
    python3 python3-pytest python3-requests python3-pil python3-brotli python3-fusepy fuse3
    curl openssl iproute2 unzip
    litmus cadaver rclone davfs2
    prometheus systemd libsystemd-dev lintian dpkg-dev
    chromium chromium-driver python3-selenium
    "$@"
)

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node and npm: any install that provides both commands will do (some bring npm with nodejs).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "installing: nodejs npm"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends nodejs npm
fi

# The web libraries, exactly as locked; npm keeps its own copy of the lock inside
# node_modules, so an older one means the lock changed since the last install.
cd "$(dirname "$0")/.."
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
    npm ci --ignore-scripts --no-audit --no-fund
fi
