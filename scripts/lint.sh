#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) over the project sources in the
# compile database of a build folder, in parallel, and exits non-zero on any
# finding. Builds the folder first when it has no compile database yet.
#
# Usage: scripts/lint.sh [BUILD_DIR] [SOURCE...]   every source, or the ones named
#        scripts/lint.sh [BUILD_DIR] --changed     only what changed since the
#                                                  commit named in .ci/lint-base
#        scripts/lint.sh [BUILD_DIR] --record      every source; when all pass on a
#                                                  clean tree, HEAD goes into .ci/lint-base
#
# --changed checks every source that differs from the recorded commit (commits
# and uncommitted edits alike) and every source whose build dependencies (the
# compiler's dependency files) name a changed file, so a changed header brings
# in all of its includers. It checks everything when the recorded commit is
# missing or not an ancestor of HEAD, or when .clang-tidy or the root
# CMakeLists.txt (the warning flags) changed since.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
shift || true
marker=$root/.ci/lint-base
mode=given
case "${1:-}" in
  --changed) mode=changed; shift ;;
  --record) mode=record; shift ;;
  '') mode=all ;;
esac

[ -f "$build/compile_commands.json" ] || "$root/scripts/build.sh" "$build"

# The test programs include GoogleTest as a GCC precompiled header, which
# clang cannot read: clang-tidy gets the commands without it (every test
# source includes what it uses itself), and GCC's own warning options are
# not findings.
tidy_db=$build/clang-tidy
mkdir -p "$tidy_db"
python3 - "$build/compile_commands.json" "$tidy_db/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    entry["command"] = re.sub(r" -Winvalid-pch -include \S+cmake_pch\.hxx", "", entry["command"])
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY

# Prints the project's own sources of the compile database (generated files in
# the build folder left out); given a file that lists changed files (relative
# to the root), only those sources that are among them or depend on one of them.
database_sources() {
  python3 - "$build/compile_commands.json" "$root" "$build" "$@" <<'PY'
import json, os, shlex, sys
database, root, build = sys.argv[1:4]
changed = None
if len(sys.argv) > 4:
    changed = {os.path.realpath(os.path.join(root, line.strip())) for line in open(sys.argv[4]) if line.strip()}
    # A form changed: its generated header is what the sources include.
    changed |= {"ui_" + os.path.splitext(os.path.basename(f))[0] + ".h" for f in changed if f.endswith(".ui")}

def depends_on_changed(entry):
    args = shlex.split(entry["command"])
    if "-o" not in args:
        return True
    depfile = os.path.join(entry["directory"], args[args.index("-o") + 1] + ".d")
    if not os.path.exists(depfile):
        return True  # no record of its includes: check it
    text = open(depfile).read().replace("\\\n", " ")
    for name in text.split(":", 1)[-1].split():
        path = os.path.realpath(os.path.join(entry["directory"], name))
        if path in changed or os.path.basename(path) in changed:
            return True
    return False

sources = set()
for entry in json.load(open(database)):
    f = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not f.startswith(root + os.sep) or f.startswith(build + os.sep):
        continue
    if changed is None or f in changed or depends_on_changed(entry):
        sources.add(f)
print("\n".join(sorted(sources)))
PY
}

# Every file that differs from the recorded commit, or nothing when the
# whole tree must be checked (the reason goes to stderr).
changed_files() {
  local base
  base=$(tr -d '[:space:]' <"$marker" 2>/dev/null || true)
  if [ -z "$base" ] || ! git -C "$root" merge-base --is-ancestor "$base" HEAD 2>/dev/null; then
    echo "clang-tidy: no recorded commit of a full run in this history: checking everything" >&2
    return 1
  fi
  local files
  files=$( (git -C "$root" diff --name-only "$base" -- && git -C "$root" ls-files --others --exclude-standard) | sort -u)
  if grep -qxE '\.clang-tidy|CMakeLists\.txt' <<<"$files"; then
    echo "clang-tidy: .clang-tidy or the compile flags changed since ${base:0:12}: checking everything" >&2
    return 1
  fi
  echo "clang-tidy: changes since ${base:0:12}: $(grep -c . <<<"$files" || true) files" >&2
  printf '%s\n' "$files"
}

# The list is taken whole first, so a failure to read the database stops the
# script instead of leaving nothing to check.
case $mode in
  given) list=$(printf '%s\n' "$@") ;;
  all | record) list=$(database_sources) ;;
  changed)
    if files=$(changed_files); then
      list=$(database_sources <(printf '%s\n' "$files"))
    else
      list=$(database_sources)
    fi
    ;;
esac
mapfile -t sources < <(grep . <<<"$list" || true)

echo "clang-tidy: ${#sources[@]} sources" >&2
status=0
if [ ${#sources[@]} -gt 0 ]; then
  printf '%s\0' "${sources[@]}" |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy -p "$tidy_db" --quiet --extra-arg=-Wno-unknown-warning-option --warnings-as-errors='*' \
      2> >(grep -Ev '^[0-9]+ warnings? (generated|treated as errors)\.$' >&2) || status=$?
fi
if [ $status -ne 0 ]; then
  echo "clang-tidy: findings (see above)" >&2
  exit 1
fi
echo "clang-tidy: no findings" >&2

if [ $mode = record ]; then
  if [ -n "$(git -C "$root" status --porcelain)" ]; then
    echo "clang-tidy: the tree has uncommitted changes: .ci/lint-base left as it was" >&2
  else
    git -C "$root" rev-parse HEAD >"$marker"
    echo "clang-tidy: recorded $(git -C "$root" rev-parse --short HEAD) in .ci/lint-base: commit it" >&2
  fi
fi
