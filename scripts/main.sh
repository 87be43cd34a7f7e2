#!/usr/bin/env bash
# Builds the library and xtrscan and runs the main job against the virtual
# scanner built into the library.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j2 --target xtrb5152 xtrscan
build/tools/xtrscan/xtrscan info --device sim
