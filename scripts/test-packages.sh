#!/usr/bin/env bash
# Tests the packages that scripts/package.sh wrote into dist/ from their own
# contents, as a user installs them, not from a build tree:
#   - SHA256SUMS holds for every artefact, and lintian finds no error in the .deb;
#   - the .deb unpacked into a scratch root holds the same files as the tarball;
#   - a C and a C++ program, each built against only that root with
#     pkg-config and with CMake, run a whole session against the packaged
#     service, and the packaged client runs;
#   - the Windows zip unpacked: its MSVC import library names every function
#     of the C interface; a C program built by mingw against only its
#     include/ and lib/ (with the mingw import library, with the MSVC one, and
#     as a CMake project) runs a whole session under wine from a folder that
#     holds only the zip's bin/.
# The sessions use port 8889: run this where nothing else does (the test
# command runs it in a private loopback).
#
# Environment: OSTRILAN_DIST (default dist), OSTRILAN_WINE_PREFIX (default
# build/package-test/wine-prefix; the test command passes the Windows stage's,
# which exists already), OSTRILAN_WINE_DIR (default /usr/lib/wine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${OSTRILAN_DIST:-$root/dist}
version=$(head -n1 "$root/VERSION")
work=$root/build/package-test
wine_prefix=${OSTRILAN_WINE_PREFIX:-$work/wine-prefix}
c_app=$root/tests/package/c_app
cpp_app=$root/tests/package/app

deb=$(echo "$dist"/ostrilandriverapi_"$version"_*.deb)
tarball=$(echo "$dist"/OstrilanDriverAPI-"$version"-linux-*.tar.gz)
zip=$dist/OstrilanDriverAPI-$version-windows-x64.zip
for file in "$deb" "$tarball" "$zip"; do
  [[ -f "$file" ]] || { echo "test-packages.sh: $file is missing; run scripts/package.sh" >&2; exit 1; }
done
find "$work" -mindepth 1 -maxdepth 1 ! -name wine-prefix -exec rm -rf {} + 2>/dev/null || true
mkdir -p "$work"

step() { echo "-- $*"; }

# <label> <marker> <directory> <command...>: runs the command there and
# expects the marker line in its output (shown in full when it fails).
run_in() {
  local label=$1 marker=$2 directory=$3 output status=0; shift 3
  output=$(cd "$directory" && "$@" 2>&1) || status=$?
  output=${output//$'\r'/}  # a Windows program's line ends
  if ((status != 0)) || ! grep -qxF "$marker" <<<"$output"; then
    echo "$output" >&2
    echo "test-packages.sh: $label failed" >&2
    exit 1
  fi
  echo "   $label: ok"
}

# Every file and link below a folder: its type, mode and path (and a link's
# target), then each file's checksum.
manifest() {
  (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%y %m %p %l\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}

check_archives() {
  step "checksums, lintian, and the tarball against the .deb"
  (cd "$dist" && sha256sum --check --quiet SHA256SUMS)
  local report status=0
  report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
  grep -v "running with root privileges" <<<"$report" || true
  ((status == 0)) || { echo "test-packages.sh: lintian finds errors in $deb" >&2; exit 1; }
  dpkg-deb -x "$deb" "$work/deb"
  mkdir -p "$work/tar"
  tar -xzf "$tarball" -C "$work/tar"
  local top
  top=$(echo "$work"/tar/*)
  if ! diff <(manifest "$work/deb/usr") <(manifest "$top") >"$work/tar-vs-deb.diff"; then
    cat "$work/tar-vs-deb.diff" >&2
    echo "test-packages.sh: the tarball's files differ from the .deb's" >&2
    exit 1
  fi
}

# <program>: the program loads the library from the scratch root.
loads_from_root() {
  ldd "$1" | grep -q "libOstrilanDriverAPI.so.0 => $linux_prefix/lib/" ||
    { ldd "$1" >&2; echo "test-packages.sh: $1 does not load the packaged library" >&2; exit 1; }
}

check_linux() {
  step "Linux: programs built against the unpacked .deb alone"
  linux_prefix=$work/deb/usr
  local apps=$work/linux-apps flags libdir
  mkdir -p "$apps"
  # pkg-config sees the root's file and no other.
  flags=$(PKG_CONFIG_LIBDIR=$linux_prefix/lib/pkgconfig pkg-config --cflags --libs OstrilanDriverAPI)
  libdir=$(PKG_CONFIG_LIBDIR=$linux_prefix/lib/pkgconfig pkg-config --variable=libdir OstrilanDriverAPI)
  # shellcheck disable=SC2086 # the flags are words
  cc -std=c99 -Wall -Wextra -pedantic -Werror "$c_app/main.c" $flags -Wl,-rpath,"$libdir" -o "$apps/c_pkg_config"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Werror "$cpp_app/main.cpp" $flags -pthread -Wl,-rpath,"$libdir" -o "$apps/cpp_pkg_config"
  local source name
  for source in "$c_app" "$cpp_app"; do
    name=$(basename "$source")
    cmake -S "$source" -B "$work/cmake-$name" -DCMAKE_PREFIX_PATH="$linux_prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work/cmake-$name" >/dev/null
    grep -qxF "OstrilanDriverAPI_DIR:PATH=$linux_prefix/lib/cmake/OstrilanDriverAPI" "$work/cmake-$name/CMakeCache.txt" ||
      { echo "test-packages.sh: CMake found another OstrilanDriverAPI package" >&2; exit 1; }
  done
  cp "$work/cmake-c_app/c_app" "$apps/c_cmake"
  cp "$work/cmake-app/app" "$apps/cpp_cmake"
  # Each session starts the packaged service: the programs run in its folder,
  # where a connect finds ./OstrilanDriver.exe.
  local app marker
  for app in c_pkg_config c_cmake cpp_pkg_config cpp_cmake; do
    loads_from_root "$apps/$app"
    marker="c application ran"
    [[ "$app" == cpp_* ]] && marker="package application ran"
    run_in "$app session" "$marker" "$linux_prefix/bin" "$apps/$app" session
  done
  run_in "ostrilan --version" "ostrilan $version" "$work" "$linux_prefix/bin/ostrilan" --version
  run_in "OstrilanDriver.exe --version" "OstrilanDriver $version" "$work" "$linux_prefix/bin/OstrilanDriver.exe" --version
}

# One wine server for the Windows programs, stopped at the end, also when a
# step fails (as in scripts/test-windows.sh).
wineserver=${OSTRILAN_WINE_DIR:-/usr/lib/wine}/wineserver
stop_wine() {
  if [[ -n "${WINEPREFIX:-}" ]]; then
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
  fi
}
start_wine() {
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all
  trap stop_wine EXIT
  mkdir -p "$wine_prefix"
  stop_wine
  "$wineserver" -p </dev/null >/dev/null 2>&1
  "$root/scripts/wine-run.sh" "$wine_prefix" cmd /c exit 0 </dev/null >/dev/null 2>&1
}

check_windows() {
  step "Windows: programs built against the unpacked zip alone, run under wine"
  mkdir -p "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$zip")
  local z=$work/zip/OstrilanDriverAPI-$version-windows-x64 file
  for file in bin/OstrilanDriverAPI.dll bin/OstrilanDriver.exe bin/ostrilan.exe lib/OstrilanDriverAPI.dll.a \
    lib/OstrilanDriverAPI.def lib/OstrilanDriverAPI.lib lib/cmake/OstrilanDriverAPI/OstrilanDriverAPIConfig.cmake \
    include/OstrilanDriverAPI/ostrilan.h include/OstrilanDriverAPI/ostrilan_version.h; do
    [[ -f "$z/$file" ]] || { echo "test-packages.sh: the zip has no $file" >&2; exit 1; }
  done
  cmake -DNM=x86_64-w64-mingw32-nm -DLIBRARY="$z/lib/OstrilanDriverAPI.lib" \
    -DHEADER="$z/include/OstrilanDriverAPI/ostrilan.h" -P "$root/tests/windows/CheckImportLibrary.cmake"

  # The programs run from a folder holding the zip's bin/ and nothing else.
  local run=$work/windows-run gcc=x86_64-w64-mingw32-gcc
  mkdir -p "$run"
  cp -r "$z/bin/." "$run/"
  local warnings=(-std=c99 -Wall -Wextra -pedantic -Werror)
  "$gcc" "${warnings[@]}" "$c_app/main.c" -I"$z/include" -L"$z/lib" -lOstrilanDriverAPI -o "$run/c_mingw_import.exe"
  # GNU ld reads the MSVC import library too: linking with it shows that it
  # resolves every call and loads the DLL.
  "$gcc" "${warnings[@]}" "$c_app/main.c" -I"$z/include" "$z/lib/OstrilanDriverAPI.lib" -o "$run/c_msvc_import.exe"
  cmake -S "$c_app" -B "$work/cmake-mingw" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DOstrilanDriverAPI_DIR="$z/lib/cmake/OstrilanDriverAPI" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$work/cmake-mingw" >/dev/null
  cp "$work/cmake-mingw/c_app.exe" "$run/c_cmake.exe"

  start_wine
  local app
  for app in c_mingw_import c_msvc_import c_cmake; do
    run_in "$app.exe session under wine" "c application ran" "$run" \
      "$root/scripts/wine-run.sh" "$wine_prefix" "$app.exe" session
  done
  run_in "ostrilan.exe --version under wine" "ostrilan $version" "$run" \
    "$root/scripts/wine-run.sh" "$wine_prefix" ostrilan.exe --version
}

check_archives
check_linux
check_windows
echo "packages tested: $(cd "$dist" && echo *.deb *.tar.gz *.zip)"
