#!/usr/bin/env bash
# Installs, only when missing, the Debian packages that building and testing need.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libboost-dev libssl-dev libcli11-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
    libgtest-dev zlib1g-dev
    python3 python3-pytest python3-requests
    curl openssl iproute2 unzip
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
