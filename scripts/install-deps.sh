#!/usr/bin/env bash
# Installs the Debian packages (and the npm test tools) this project builds and tests with.
# Only what is missing is installed, so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libssl-dev openssl libcurl4-openssl-dev nlohmann-json3-dev zlib1g-dev libzip-dev
  libsqlite3-dev libcpp-httplib-dev libsimdjson-dev libcrypto++-dev
  libpq-dev postgresql
  libgtest-dev libgmock-dev
  qt6-base-dev libsecret-1-dev
  dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth trayer dunst xdotool
  imagemagick attr fonts-dejavu-core
  file dpkg-dev
  scdoc lintian desktop-file-utils xdg-utils man-db zsh
  unzip python3 python3-opentimestamps curl
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm run the Ethereum test node; any installed Node.js will do.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--with-test-tools" ]; then
  here=$(cd "$(dirname "$0")/.." && pwd)
  # The build finds them through the CMake cache variable of the same name.
  tools="${QV_TEST_TOOLS_DIR:-$here/build/test-tools}"
  if [ ! -x "$tools/node_modules/.bin/ganache" ]; then
    mkdir -p "$tools"
    (cd "$tools" && npm install --no-audit --no-fund --loglevel=error ganache@7.9.2)
  fi
fi
