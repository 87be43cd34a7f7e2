#!/bin/sh
# Every scan a user can ask for against the virtual scanner's truth: each
# source, mode, depth and resolution pair of the capability list over a few
# windows (tests/engine/scan/scan_matrix_test.cpp). Prints one table, a line
# per cell; exits non-zero when any cell fails. The test suite runs the same
# program (ctest label "sweep").
# Usage: scripts/sweep.sh [BUILD_DIR] [gtest options...]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
[ $# -gt 0 ] && shift
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target scan_matrix_tests -j2
exec "$build/tests/engine/scan_matrix_tests" "$@"
