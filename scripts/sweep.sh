#!/bin/sh
# The broader scan sweep against the virtual scanner: every resolution at 24
# and 48 bits, grey, line art, film and infrared, each compared with the
# virtual scanner's truth (correlation, position, colour registration).
# Usage: scripts/sweep.sh [BUILD_DIR] [gtest options...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-sweep"}
[ $# -gt 0 ] && shift
# The sweep runs in a scratch directory: a relative build directory is taken
# from where the script was started.
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake -S "$root" -B "$build" -DXTR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target engine2_scan_sweep -j2
cd "$(mktemp -d)"
exec "$build/tests/engine/engine2_scan_sweep" "$@"
