#!/usr/bin/env bash
# Writes the release packages into dist/, their names carrying the version of
# the file VERSION:
#   ostrilandriverapi_VERSION_amd64.deb          the Debian package (below /usr)
#   OstrilanDriverAPI-VERSION-linux-x86_64.tar.gz the same files below a folder of their own
#   OstrilanDriverAPI-VERSION-windows-x64.zip    bin/, lib/ (import libraries, .def, CMake package), include/,
#                                                 dotnet/ and python/ when the .NET binding and the wheels exist
#   the Python wheels, where scripts/build-wheels.sh exists
#   SHA256SUMS                                   over all of them
#
# Environment:
#   OSTRILAN_LINUX_BUILD, OSTRILAN_WINDOWS_BUILD  build trees to package as
#       they are (the test command passes its own); without them the script
#       configures and builds build/package-linux and build/package-mingw
#   OSTRILAN_DOTNET_DLL  the .NET binding for the zip (default: an Ostrilan.dll
#       found in the build trees or in build/dotnet)
#   OSTRILAN_WHEELS      a folder of wheels made already from the same trees
#       (default: scripts/build-wheels.sh makes them, where it exists)
#   OSTRILAN_DIST        the output folder (default dist)
#   CMAKE_BUILD_PARALLEL_LEVEL  build jobs (default: one a core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${OSTRILAN_DIST:-$root/dist}
version=$(head -n1 "$root/VERSION")
"$root/scripts/install-dependencies.sh" --windows --package

# <build dir> <cmake arguments...>: a Release build of the library and the
# tools, made here when no tree was given.
own_build() {
  local build=$1; shift
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTRILAN_BUILD_TESTS=OFF \
    -DOSTRILAN_BUILD_EXAMPLES=OFF "$@" >/dev/null
  cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}
linux=${OSTRILAN_LINUX_BUILD:-}
if [[ -z "$linux" ]]; then
  linux=$root/build/package-linux
  own_build "$linux"
fi
windows=${OSTRILAN_WINDOWS_BUILD:-}
if [[ -z "$windows" ]]; then
  windows=$root/build/package-mingw
  own_build "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
fi
for build in "$linux" "$windows"; do
  [[ -f "$build/CPackConfig.cmake" ]] || { echo "package.sh: $build is no configured build tree" >&2; exit 1; }
done

work=$root/build/package-work
rm -rf "$work"
mkdir -p "$work/extras" "$dist"
rm -f "$dist"/ostrilandriverapi_*.deb "$dist"/OstrilanDriverAPI-*.tar.gz "$dist"/OstrilanDriverAPI-*.zip \
  "$dist/SHA256SUMS"

# What the zip carries beside the install rules' files, when it exists.
# The .NET binding is one assembly for every platform; the Linux build makes it
# where mono is installed.
dotnet=${OSTRILAN_DOTNET_DLL:-$(find "$windows" "$linux" "$root/build/dotnet" -name Ostrilan.dll -print -quit \
  2>/dev/null || true)}
if [[ -n "$dotnet" ]]; then
  mkdir -p "$work/extras/dotnet"
  cp "$dotnet" "$work/extras/dotnet/"
  # Its XML documentation, where the build wrote one.
  if [[ -f "${dotnet%.dll}.xml" ]]; then cp "${dotnet%.dll}.xml" "$work/extras/dotnet/"; fi
fi
# The Python wheels: those in OSTRILAN_WHEELS when it is given (made from the
# same trees already), else made here; the Windows one goes into the zip too.
# (Wheels written into dist/ by other means are taken as they are.)
wheels=${OSTRILAN_WHEELS:-}
if [[ -z "$wheels" && -f "$root/scripts/build-wheels.sh" ]]; then
  wheels=$work/wheels
  bash "$root/scripts/build-wheels.sh" "$linux" "$windows" "$wheels"
fi
if [[ -n "$wheels" ]] && compgen -G "$wheels/*.whl" >/dev/null; then
  cp "$wheels"/*.whl "$dist/"
fi
# Wheels of this version in dist/, however they came there, are released.
if compgen -G "$dist/ostrilan-$version-*win_amd64.whl" >/dev/null; then
  mkdir -p "$work/extras/python"
  cp "$dist"/ostrilan-"$version"-*win_amd64.whl "$work/extras/python/"
fi
extras=()
if [[ -n "$(ls -A "$work/extras")" ]]; then
  extras=(-D "CPACK_INSTALLED_DIRECTORIES=$work/extras;.")
fi

echo "== packages of OstrilanDriverAPI $version"
cpack --config "$linux/CPackConfig.cmake" -B "$work/linux" >/dev/null
cpack --config "$windows/CPackConfig.cmake" -B "$work/windows" "${extras[@]}" >/dev/null
mv "$work"/linux/*.deb "$work"/linux/*.tar.gz "$work"/windows/*.zip "$dist/"

cd "$dist"
artefacts=(ostrilandriverapi_"$version"_*.deb OstrilanDriverAPI-"$version"-*.tar.gz OstrilanDriverAPI-"$version"-*.zip)
if compgen -G "ostrilan-$version-*.whl" >/dev/null; then artefacts+=(ostrilan-"$version"-*.whl); fi
sha256sum "${artefacts[@]}" >SHA256SUMS
ls -l "${artefacts[@]}" SHA256SUMS
