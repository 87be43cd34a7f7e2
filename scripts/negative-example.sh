#!/usr/bin/env bash
# Makes the README's colour negative pictures from the virtual scanner's
# built-in negative (sim:film=negative), at 150 dpi with a 2.2 tone curve
# for viewing:
#   docs/negative-scan.png      the first strip's frame 1 and the film
#                               around it (rebate, perforations) as scanned
#   docs/negative-positive.png  frame 1 converted (--film negative)
#   docs/negative-chart.png     frame 2, the chart, converted
# Needs a build (cmake --build build --target xtrscan).
set -euo pipefail
cd "$(dirname "$0")/.."
xtrscan=build/tools/xtrscan/xtrscan
device=sim:film=negative
"$xtrscan" scan --device "$device" --source film --area 0,3.5,32,40 --resolution 150 \
  --gamma 2.2 --output docs/negative-scan.png
"$xtrscan" scan --device "$device" --source film --film negative --frame 1 --resolution 150 \
  --gamma 2.2 --output docs/negative-positive.png
"$xtrscan" scan --device "$device" --source film --film negative --frame 2 --resolution 150 \
  --gamma 2.2 --output docs/negative-chart.png
