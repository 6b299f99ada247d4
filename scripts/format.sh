#!/usr/bin/env bash
# Applies clang-format (the repository's .clang-format) to every tracked C++
# file. With --check, changes nothing and lists the files that would change.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc')
[ ${#files[@]} -eq 0 ] && exit 0
if [ "${1:-}" = "--check" ]; then
  # One run over all files; each drift is reported as "file:line:col: error:".
  if ! out="$(clang-format --dry-run -Werror "${files[@]}" 2>&1)"; then
    echo "format: these files differ from clang-format (run scripts/format.sh):"
    echo "$out" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error:.*/  \1/p' | sort -u
    exit 1
  fi
  echo "format: ${#files[@]} files clean"
else
  clang-format -i "${files[@]}"
fi
