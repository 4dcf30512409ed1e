#!/usr/bin/env bash
# Checks that every C and C++ source in the repository is formatted as .clang-format
# says; with --fix, formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { apt-get update -qq && apt-get install -y -qq clang-format >/dev/null; }
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${sources[@]}" 2>/tmp/ostrilan-format.$$; then
  grep -E "(warning|error):" /tmp/ostrilan-format.$$ | cut -d: -f1 | sort -u | sed 's/^/needs formatting: /' >&2
  rm -f /tmp/ostrilan-format.$$
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/ostrilan-format.$$
echo "formatting: all ${#sources[@]} sources as .clang-format says"
