#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine (as root); --windows
# adds the cross build and wine, --python what the Python package needs,
# --capture what the Wireshark dissector's test needs, --bindings the other
# toolchains the C interface's bindings are proved with (clang with libc++
# for ostrilan.hpp, mono for the .NET binding), --memcheck valgrind for the
# suite's memcheck run, --docs what the shell blocks of the docs use
# (scripts/check-docs.sh).
# Packages already present are left alone, so a second run costs nothing.
set -euo pipefail
packages=(cmake g++ make git procps googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev clang-format
  pkg-config)
for option in "$@"; do
  case "$option" in
    # doxygen for the API reference (scripts/docs.sh).
    --reference) packages+=(doxygen) ;;
    # For the packages and their tests: dpkg-shlibdeps and file for the .deb's
    # dependencies, lintian to check it, iproute2 for the private loopback.
    --package) packages+=(dpkg-dev file lintian iproute2) ;;
    --windows) packages+=(g++-mingw-w64-x86-64-posix wine64 binutils-mingw-w64-x86-64) ;;
    # mypy checks the package's types; venv, pip, setuptools, wheel and
    # packaging build and install its wheels without a package index.
    --python) packages+=(python3 python3-numpy python3-matplotlib python3-pytest python3-mypy python3-venv python3-pip
      python3-setuptools python3-wheel python3-packaging) ;;
    # tshark and text2pcap for the dissector's test.
    --capture) packages+=(tshark) ;;
    --bindings) packages+=(clang libc++-dev libc++abi-dev mono-mcs mono-runtime) ;;
    # Without valgrind the memcheck test is not even defined.
    --memcheck) packages+=(valgrind) ;;
    # jq, pip into a virtual environment, ip for the check's loopback.
    --docs) packages+=(jq python3-pip python3-venv iproute2) ;;
    *) echo "install-dependencies.sh: unknown option $option" >&2; exit 2 ;;
  esac
done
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
