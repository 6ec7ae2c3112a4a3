#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer and runs it on a copy of its
# seed folder. Not part of CI.
# Usage: scripts/fuzz.sh [-j JOBS] TARGET [seconds]   (TARGET: a folder name in tests/fuzz/corpus)
# JOBS: compile jobs of the build (default 2: the machine is often shared).
# Findings are written to build-fuzz/findings/TARGET; the seeds stay unchanged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=2
if [[ ${1:-} == -j ]]; then
    jobs=${2:?usage: scripts/fuzz.sh [-j JOBS] TARGET [seconds]}
    shift 2
fi
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "-j needs a number of jobs, not '$jobs'" >&2
    exit 2
fi
target=${1:?usage: scripts/fuzz.sh [-j JOBS] TARGET [seconds]}
seconds=${2:-60}
seeds=$root/tests/fuzz/corpus/$target
if [[ ! -d $seeds ]]; then
    echo "unknown target '$target'; known: $(ls "$root/tests/fuzz/corpus" | tr '\n' ' ')" >&2
    exit 2
fi
if ! command -v clang++ >/dev/null || ! clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
    echo "needs clang with libFuzzer: apt-get install clang libclang-rt-dev (or libclang-rt-<version>-dev)" >&2
    exit 2
fi
build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELMOR_FUZZ=ON \
    -DZELMOR_WERROR=OFF -DZELMOR_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "fuzz_$target"
work=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$work" "$findings"
cp -n "$seeds"/* "$work"/
cd "$findings"
exec "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work"
