#!/usr/bin/env bash
# Formats every C++ source of the project with the clang-format that install-deps.sh installs
# (Debian's, major version 14): another version would format differently and make noise in diffs.
#   scripts/format.sh          formats in place
#   scripts/format.sh --check  lists the files that are not formatted and fails if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
PINNED=14
FORMAT=${CLANG_FORMAT:-clang-format-$PINNED}
command -v "$FORMAT" >/dev/null || FORMAT=clang-format
version=$("$FORMAT" --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$PINNED" ]; then
  echo "format: $FORMAT is version $version, the project formats with $PINNED" >&2
  exit 2
fi
mapfile -t files < <(git ls-files 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' \
  'bench/*.h' 'bench/*.cpp' 'tools/*.h' 'tools/*.cpp')
if [ "${1:-}" = "--check" ]; then
  bad=0
  for f in "${files[@]}"; do
    if ! "$FORMAT" --style=file "$f" | cmp -s - "$f"; then echo "$f"; bad=1; fi
  done
  exit $bad
fi
"$FORMAT" --style=file -i "${files[@]}"
