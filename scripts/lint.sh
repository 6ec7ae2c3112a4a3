#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) over every project source in the
# compile database of a build folder, in parallel, and exits non-zero on any
# finding. Builds the folder first when it has no compile database yet.
# Usage: scripts/lint.sh [BUILD_DIR] [SOURCE...]   (default: build, every source)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
shift || true

[ -f "$build/compile_commands.json" ] || "$root/scripts/build.sh" "$build"

if [ $# -gt 0 ]; then
  sources=("$@")
else
  # The project's own sources; anything generated inside the build folder is left out.
  mapfile -t sources < <(python3 - "$build/compile_commands.json" "$root" "$build" <<'PY'
import json, os, sys
database, root, build = sys.argv[1:4]
files = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(database))}
for f in sorted(files):
    if f.startswith(root + os.sep) and not f.startswith(build + os.sep):
        print(f)
PY
  )
fi

echo "clang-tidy: ${#sources[@]} sources" >&2
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    2> >(grep -Ev '^[0-9]+ warnings? (generated|treated as errors)\.$' >&2) || status=$?
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings (see above)" >&2
  exit 1
fi
echo "clang-tidy: no findings" >&2
