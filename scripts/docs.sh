#!/usr/bin/env bash
# Builds the API reference with Doxygen into build/docs/html (or
# $OSTRILAN_DOCS_DIR/html). Fails on any warning, an undocumented public
# name among them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${OSTRILAN_DOCS_DIR:-$root/build/docs}
"$root/scripts/install-dependencies.sh" --reference

# The version header is generated, as in a build, from the file VERSION.
include=$out/include
cmake -DOUTPUT="$include/OstrilanDriverAPI/ostrilan_version.h" -P "$root/cmake/WriteVersionHeader.cmake"
rm -rf "$out/html"
cd "$root"
OSTRILAN_DOCS_VERSION=$(head -n1 VERSION) OSTRILAN_DOCS_OUTPUT=$out OSTRILAN_DOCS_INCLUDE=$include \
  OSTRILAN_DOCS_VERSION_HEADER=$include/OstrilanDriverAPI/ostrilan_version.h doxygen docs/Doxyfile
echo "API reference: $out/html/index.html"
