#!/usr/bin/env bash
# Builds everything and runs every test.
#   bash scripts/test.sh [BUILD_DIR [CMAKE_OPTION...]]
# BUILD_DIR defaults to build/; further arguments go to the configure step
# (e.g. -DXTR_WERROR=ON, -DXTR_SANITIZE=address,undefined).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true

bash scripts/install-deps.sh
cmake -S . -B "$build_dir" "$@"
cmake --build "$build_dir" -j2
# A build that registers no test at all is a broken build, not a pass.
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j2
