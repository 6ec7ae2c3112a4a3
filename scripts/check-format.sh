#!/usr/bin/env bash
# Checks that every tracked C++ source is formatted as the root .clang-format
# says; lists the places that differ and exits non-zero when any does.
# Usage: scripts/check-format.sh   (clang-format -i FILE... applies the format)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
echo "clang-format: ${#sources[@]} sources" >&2
if ! printf '%s\0' "${sources[@]}" | xargs -0 clang-format --dry-run -Werror; then
  echo "clang-format: sources differ from the format (see above)" >&2
  exit 1
fi
echo "clang-format: all formatted" >&2
