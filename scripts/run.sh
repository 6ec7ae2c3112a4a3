#!/usr/bin/env bash
# Installs what is needed, builds, and runs the service in the console on an
# embedded default (a program folder and a machine folder under run/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
mkdir -p "$root/run/program" "$root/run/machine"
export ZELMOR_HOME="$root/run/program" ZELMOR_MACHINE_DIR="$root/run/machine"
exec "$root/build/ZelmorSrv/ZelmorSrv" -debug
