#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine (as root).
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail
packages=(cmake g++ make git procps googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev clang-format)
if [[ "${1:-}" == "--windows" ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine64 binutils-mingw-w64-x86-64)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
