#!/usr/bin/env bash
# Runs the same xtrscan runs against the virtual scanner with two builds and
# compares their register traces and images byte for byte: a change meant to
# leave the library's behaviour alone (a move of code) shows here that it
# did. A trace that differs is compared again on the driver's own lines (see
# driver_lines below). Each case runs in its own HOME and TMPDIR (calibration files and the
# lock block start clean); the runs of one case share them, so a later run
# finds what an earlier one stored.
# Usage: scripts/compare-builds.sh OLD_BUILD NEW_BUILD [WORK_DIR]
# Prints one line per run and exits 1 when a trace or an image differs.
set -uo pipefail
old=$(cd "${1:?old build directory}" && pwd)
new=$(cd "${2:?new build directory}" && pwd)
work=${3:-"$(mktemp -d)"}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# name|runs, runs separated by ";". Each run is xtrscan's arguments; OUT in
# them is the run's image file. The device is added by the script.
cases=(
  "refl300|scan --resolution 300 -x 60 -y 40 -o OUT.png"
  "refl1200|scan --resolution 1200 -l 20 -t 30 -x 10 -y 6 -o OUT.png"
  "refl4800|scan --resolution 4800 -l 40 -t 50 -x 4 -y 2 --depth 16 -o OUT.png"
  "grey600|scan --resolution 600 --mode gray -l 10 -t 10 -x 30 -y 20 -o OUT.png"
  "lineart|scan --resolution 300 --mode lineart -x 80 -y 50 -o OUT.png"
  "film1200|scan --source film --resolution 1200 -x 20 -y 12 -o OUT.png"
  "infrared|scan --source infrared --resolution 1200 -x 20 -y 12 -o OUT.png"
  "infrared4800|scan --source infrared --resolution 4800 -x 3 -y 2 -o OUT.png"
  "refl2400|scan --resolution 2400 -l 30 -t 20 -x 6 -y 4 -o OUT.png"
  "refl75|scan --resolution 75 -o OUT.png"
  "rgbi|scan --source rgbi --resolution 600 -x 20 -y 12 -o OUT.tif"
  "calrefl|calibrate --source reflective --resolution 600"
  "calreflall|calibrate --source reflective"
  "calfilm|calibrate --source film"
  "calir|calibrate --source infrared"
  "stored|calibrate --source reflective --resolution 300;scan --resolution 300 -l 5 -t 5 -x 40 -y 30 -o OUT.png;scan --resolution 150 --mode gray -x 50 -y 40 -o OUT.pgm"
  "storedfilm|calibrate --source film;scan --source film --resolution 2400 -x 6 -y 4 --depth 16 -o OUT.png;scan --source film --resolution 600 --mode gray -x 20 -y 12 -o OUT.png"
  "preview|preview -o OUT.png"
)

run_build() {
  local build=$1 side=$2 name=$3 runs=$4
  local dir=$work/$side/$name
  rm -rf "$dir"
  mkdir -p "$dir/home" "$dir/tmp"
  local i=0
  IFS=';' read -ra list <<<"$runs"
  for args in "${list[@]}"; do
    i=$((i + 1))
    args=${args//OUT/$dir/out-$i}
    # shellcheck disable=SC2086
    (cd "$dir" && HOME=$dir/home TMPDIR=$dir/tmp \
      "$build/tools/xtrscan/xtrscan" $args --device "sim:warm=1,trace=$dir/trace-$i.txt" \
      >"$dir/log-$i.txt" 2>&1)
    local status=$?
    echo "$status" >"$dir/status-$i.txt"
    [ "$status" -eq 0 ] || echo "note: $side $name run $i exited $status (see $dir/log-$i.txt)"
  done
}

# The trace's lines the driver sends: register selects and writes, AFE
# writes, bulk data out, interface claims and refusals, with a poll (the same
# register selected again and again) as one line. What the device answers
# (reads, bulk data in, the machine's events) and how often a busy bit is
# polled depend on how the virtual clock and the reader thread meet in real
# time, and differ between two runs of one build; the driver's lines and the
# images do not.
driver_lines() { grep -vE '^(read|event|header|bulk-in) ' "$1" | uniq; }

same=0
written=0
differ=0
for c in "${cases[@]}"; do
  name=${c%%|*}
  runs=${c#*|}
  run_build "$old" old "$name" "$runs"
  run_build "$new" new "$name" "$runs"
  for f in "$work/old/$name"/trace-* "$work/old/$name"/out-* "$work/old/$name"/status-*; do
    [ -e "$f" ] || continue
    base=$(basename "$f")
    other=$work/new/$name/$base
    if cmp -s "$f" "$other"; then
      echo "same    $name/$base ($(wc -c <"$f") bytes)"
      same=$((same + 1))
    elif [[ $base == trace-* ]] && [ -e "$other" ] && cmp -s <(driver_lines "$f") <(driver_lines "$other"); then
      echo "driver  $name/$base ($(driver_lines "$f" | wc -l) driver lines the same; the device's answers differ in timing)"
      written=$((written + 1))
    else
      echo "DIFFERS $name/$base"
      differ=$((differ + 1))
    fi
  done
done
echo "compare-builds: $same files identical, $written more traces with identical driver lines, $differ differ (work: $work)"
[ "$differ" -eq 0 ]
