#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the program need.
# Runs apt-get update only when something is missing; does nothing when all is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git
  libssl-dev openssl
  libargon2-dev
  libzxcvbn-dev
  nlohmann-json3-dev
  libicu-dev
  libcurl4-openssl-dev
  libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
