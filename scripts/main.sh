#!/usr/bin/env bash
# Builds the library and xtrscan and runs the main job: a colour scan of the
# virtual scanner's test chart, written to out/scan.png, with the truth of
# the same window (what a perfect scanner would deliver) in out/truth.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j2 --target xtrb5152 xtrscan
mkdir -p out
build/tools/xtrscan/xtrscan info --device sim
build/tools/xtrscan/xtrscan scan --device sim --resolution 150 \
  --output out/scan.png --truth out/truth.png
