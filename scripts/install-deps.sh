#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvalis need.
# Does nothing when every package is already present; runs `apt-get update`
# only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev sqlite3
  libicu-dev
  libxml2-dev libxml2-utils
  nlohmann-json3-dev
  libcli11-dev
  libboost-dev
  libcurl4-openssl-dev
  libssl-dev
  zlib1g-dev
  libgit2-dev
  git
  libgtest-dev
  python3
  xz-utils
  time
  nodejs
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The MCP server's tests run the official MCP client under Node; Debian ships
# npm as a package of its own, a Node from nodesource brings it along.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Устанавливаются пакеты: ${missing[*]}"
SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
