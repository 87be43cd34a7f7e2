#!/usr/bin/env bash
# Fault sweep: whole scan sessions against the virtual scanner, each with one
# injected fault, each in its own process and private directory under a time
# limit, followed by the recovery a front end would try (TerminateScanner and
# a new clean session in the same process).
#
#   scripts/fault-sweep.sh [--sample N] [--build DIR] [--timeout S]
#
# Without --sample: every control transfer of the bring-up, every bulk
# transfer, and a stride of about 600 points through the rest of the control
# transfers and through the transfers for unplug@N and zero@N; then every
# fault kind without a position. With --sample N: about N points spread
# evenly over the same kinds (what CI runs). Always also: the session with
# queries from a second thread during its reads; a full temporary file
# system (a small tmpfs mounted in a mount namespace of its own when the
# script runs as root; skipped with a line saying so otherwise), where the
# session must fail cleanly (the calibration cannot be stored) and never die
# of a signal; and SIGINT and SIGTERM at each stage of an `xtrscan scan`,
# after which no temporary file may be left.
# Prints one line of totals and lists every bad point with the command that
# reproduces it; exits 1 when any point crashed, hung or gave a wrong image.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-rel"
sample=0
limit=60
while [ $# -gt 0 ]; do
  case $1 in
    --sample) sample=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --timeout) limit=$2; shift 2 ;;
    *) echo "usage: $0 [--sample N] [--build DIR] [--timeout S]" >&2; exit 2 ;;
  esac
done

[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DXTR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fault_point xtrscan -j2 >/dev/null
point=$(find "$build" -name fault_point -type f -perm -u+x | head -n 1)
[ -n "$point" ] || { echo "fault-sweep: fault_point was not built" >&2; exit 2; }
xtrscan=$(find "$build" -name xtrscan -type f -perm -u+x | head -n 1)
[ -n "$xtrscan" ] || { echo "fault-sweep: xtrscan was not built" >&2; exit 2; }
xtrscan=$(cd "$(dirname "$xtrscan")" && pwd)/xtrscan

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base="sim:noise=0,warm=1"

# Runs one point in a private TMPDIR under the time limit; prints the exit
# code (124 for a hang, 128+N for a signal).
run_point() {
  local dir rc=0
  dir=$(mktemp -d "$work/p.XXXXXX")
  TMPDIR=$dir timeout -s KILL "$limit" "$point" "$@" >"$dir/out" 2>&1 || rc=$?
  [ $rc -eq 137 ] && rc=124  # killed by the time limit
  echo $rc
  rm -rf "$dir"
}

# How many transfers of a kind a clean session makes: the largest N whose
# fault fires, found by bisection on the trace's "fail KIND" line.
fires() {
  local kind=$1 n=$2 dir
  shift 2
  dir=$(mktemp -d "$work/c.XXXXXX")
  TMPDIR=$dir timeout -s KILL "$limit" "$point" "$@" "$base,fail=$kind@$n,trace=$dir/trace" >/dev/null 2>&1 || true
  grep -q "^fail $kind" "$dir/trace" 2>/dev/null && { rm -rf "$dir"; return 0; }
  rm -rf "$dir"
  return 1
}
count() {
  local kind=$1 low=0 high=1
  shift
  while fires "$kind" "$high" "$@"; do low=$high; high=$((high * 2)); done
  while [ $((high - low)) -gt 1 ]; do
    local mid=$(((low + high) / 2))
    if fires "$kind" "$mid" "$@"; then low=$mid; else high=$mid; fi
  done
  echo $low
}

# The clean image every recovery must reproduce.
expect=$(TMPDIR=$work "$point" "$base" | sed -n 's/.*hash \([0-9a-f]*\)$/\1/p')
[ -n "$expect" ] || { echo "fault-sweep: the clean session failed" >&2; exit 2; }

bringUpCtl=$(count ctl --find-only)
allCtl=$(count ctl)
allBulk=$(count bulk)
allUnplug=$(count unplug)
allZero=$(count zero)
echo "clean session: $allCtl control transfers ($bringUpCtl in the bring-up)," \
  "$allBulk bulk transfers, $allUnplug transfers, $allZero bulk reads"

points=()
# seq_points KIND FIRST LAST COUNT: COUNT positions spread over FIRST..LAST.
seq_points() {
  local kind=$1 first=$2 last=$3 n=$4 step i
  [ "$last" -ge "$first" ] || return 0
  [ "$n" -ge 1 ] || n=1
  step=$(((last - first + 1) / n)); [ $step -ge 1 ] || step=1
  for ((i = first; i <= last; i += step)); do points+=("fail=$kind@$i"); done
}
other=(fail=afebusy fail=motorstuck fail=nohome fail=nomove fail=dark
       fail=slowreg@06 fail=slowreg@0d fail=slowreg@41 fail=slowreg@6c fail=slowreg@a6)
if [ "$sample" -gt 0 ]; then
  share=$(((sample - ${#other[@]}) / 5))
  seq_points ctl 1 "$bringUpCtl" "$share"
  seq_points ctl "$((bringUpCtl + 1))" "$allCtl" "$share"
  seq_points bulk 1 "$allBulk" "$share"
  seq_points unplug 1 "$allUnplug" "$share"
  seq_points zero 1 "$allZero" "$share"
else
  seq_points ctl 1 "$bringUpCtl" "$bringUpCtl"
  seq_points ctl "$((bringUpCtl + 1))" "$allCtl" 600
  seq_points bulk 1 "$allBulk" "$allBulk"
  seq_points unplug 1 "$allUnplug" 600
  seq_points zero 1 "$allZero" 200
fi
points+=("${other[@]}")

total=0 clean=0 failures=0 recoveries=0 wrong=0 crashes=0 hangs=0
bad=()
for fault in "${points[@]}"; do
  rc=$(run_point --expect "$expect" "$base,$fault")
  total=$((total + 1))
  case $rc in
    0) clean=$((clean + 1)); recoveries=$((recoveries + 1)) ;;
    1) failures=$((failures + 1)); recoveries=$((recoveries + 1)) ;;
    2) wrong=$((wrong + 1)); bad+=("wrong image: $fault") ;;
    124) hangs=$((hangs + 1)); bad+=("hang: $fault") ;;
    *) crashes=$((crashes + 1)); bad+=("crash (exit $rc): $fault") ;;
  esac
done

# Queries from a second thread while the session reads: the image must be
# the clean one.
total=$((total + 1))
rc=$(run_point --queries --expect "$expect" "$base")
case $rc in
  0) clean=$((clean + 1)); recoveries=$((recoveries + 1)) ;;
  124) hangs=$((hangs + 1)); bad+=("hang: queries during the reads") ;;
  1|2) wrong=$((wrong + 1)); bad+=("wrong image: queries during the reads (exit $rc)") ;;
  *) crashes=$((crashes + 1)); bad+=("crash (exit $rc): queries during the reads") ;;
esac

# A full temporary file system: no SIGBUS, a clean failure that says the
# calibration could not be stored.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
  full=$(mktemp -d "$work/full.XXXXXX")
  rc=0
  out=$(unshare -m sh -c '
      mount --make-rprivate / && mount -t tmpfs -o size=64k,mode=0700 xtr-full "$1" || exit 99
      head -c 1048576 /dev/zero >"$1/filler" 2>/dev/null
      TMPDIR=$1 timeout -s KILL "$2" "$3" "$4"' sh "$full" "$limit" "$point" "$base" 2>&1) || rc=$?
  total=$((total + 1))
  if [ $rc -eq 99 ]; then
    total=$((total - 1))
    echo "fault sweep: full file system skipped (no tmpfs in a mount namespace)"
  elif [ $rc -eq 137 ]; then
    hangs=$((hangs + 1)); bad+=("hang: full temporary file system")
  elif [ $rc -gt 2 ]; then
    crashes=$((crashes + 1)); bad+=("crash (exit $rc): full temporary file system")
  elif echo "$out" | grep -q "faulted fail 9bdb"; then
    failures=$((failures + 1))
  else
    wrong=$((wrong + 1)); bad+=("wrong outcome: full temporary file system: $out")
  fi
else
  echo "fault sweep: full file system skipped (needs root to mount a tmpfs)"
fi

# SIGINT and SIGTERM at each stage of an xtrscan scan: the process ends by
# the signal (or finishes first), and no temporary file is left.
stages=("opening the scanner" "finding the start position" "warming the reflective lamp"
        "no calibration yet" "scanning reflective" "finishing")
for sig in INT TERM; do
  for stage in "${stages[@]}"; do
    dir=$(mktemp -d "$work/s.XXXXXX")
    (cd "$dir" && TMPDIR=$dir exec "$xtrscan" scan --resolution 600 --output out.tif \
      >/dev/null 2>"$dir/err") &
    pid=$!
    for ((i = 0; i < limit * 200; i++)); do
      grep -qF "$stage" "$dir/err" 2>/dev/null && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.005
    done
    kill -"$sig" $pid 2>/dev/null || true
    # The clean-up after the signal is bounded too.
    for ((i = 0; i < limit * 20; i++)); do
      kill -0 $pid 2>/dev/null || break
      sleep 0.05
    done
    kill -0 $pid 2>/dev/null && kill -KILL $pid 2>/dev/null
    rc=0; wait $pid || rc=$?
    total=$((total + 1))
    if ls -A "$dir" | grep -q '\.part'; then
      wrong=$((wrong + 1)); bad+=("left a temporary file: SIG$sig at '$stage'")
    elif [ $rc -eq 137 ]; then
      hangs=$((hangs + 1)); bad+=("hang: SIG$sig at '$stage'")
    elif [ $rc -eq 0 ]; then
      clean=$((clean + 1))
    elif [ $rc -eq $((128 + $(kill -l $sig))) ]; then
      failures=$((failures + 1))
    else
      crashes=$((crashes + 1)); bad+=("exit $rc: SIG$sig at '$stage'")
    fi
    rm -rf "$dir"
  done
done

echo "fault sweep: $total points, $clean unaffected, $failures clean failures," \
  "$recoveries recoveries, $wrong wrong images, $crashes crashes, $hangs hangs"
for line in "${bad[@]+"${bad[@]}"}"; do
  case $line in
    *"queries during"*|*"file system"*|*SIG*) echo "  $line" ;;
    *) echo "  ${line%%: *}: TMPDIR=\$(mktemp -d) $point --expect $expect \"$base,${line#*: }\"" ;;
  esac
done
[ $((wrong + crashes + hangs)) -eq 0 ]
