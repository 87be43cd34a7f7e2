#!/usr/bin/env bash
# Runs one fuzz target for a while, over its checked-in corpus, with a memory
# limit (so that a runaway allocation is a finding, not a stalled machine)
# and a time-out per input.
#
#   scripts/fuzz.sh TARGET MINUTES [libFuzzer options...]
#
# TARGET is a fuzz target's name with or without "_fuzz" (profile,
# scan_parameters, ...). New inputs go to build-fuzz/corpus-TARGET, never into
# the checked-in corpus; findings (crash-*, oom-*, timeout-*) go to
# build-fuzz/findings-TARGET. Prints the executions that ran.
#
# XTR_FUZZ_BUILD names another build directory; XTR_FUZZ_SANITIZE another
# set of sanitizers (default address,undefined; "undefined" alone for long
# volume runs, several times faster, whose corpus is then replayed under
# AddressSanitizer); XTR_FUZZ_SANITIZE_SIM=OFF builds the virtual scanner
# without them (volume runs only: a quarter faster again).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET MINUTES [libFuzzer options...]" >&2
  exit 2
fi
name=${1%_fuzz}_fuzz
minutes=$2
shift 2
build=${XTR_FUZZ_BUILD:-"$root/build-fuzz"}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DXTR_BUILD_FUZZ=ON -DXTR_BUILD_TESTS=OFF \
  -DXTR_BUILD_BENCH=OFF -DXTR_BUILD_TOOLS=OFF -DXTR_SANITIZE="${XTR_FUZZ_SANITIZE:-address,undefined}" \
  -DXTR_FUZZ_SANITIZE_SIM="${XTR_FUZZ_SANITIZE_SIM:-ON}" >/dev/null
cmake --build "$build" -j2 --target "$name" >/dev/null
exe=$(find "$build" -name "$name" -type f -perm -u+x | head -n 1)
[ -n "$exe" ] || { echo "fuzz: $name was not built" >&2; exit 2; }

corpus=$root/fuzz/corpus/$name
[ -d "$corpus" ] || corpus=$root/fuzz/corpus/${name%_fuzz}
scratch=$build/corpus-${name%_fuzz}
findings=$build/findings-${name%_fuzz}
mkdir -p "$scratch" "$findings"
dirs=("$scratch")
[ -d "$corpus" ] && dirs+=("$corpus")

# Per-target defaults, before the caller's options (a later option wins).
# The profile parser works line by line: inputs beyond 4 KiB reach no state
# a shorter one cannot, and cost in proportion (the seed mode_chain.ini is a
# whole mode chain within that size; the full built-in profile has its own
# unit tests).
defaults=()
case $name in
  profile_fuzz) defaults+=(-max_len=4096) ;;
esac

# XTR_FUZZ_PROCESSES=N runs N independent processes over the same corpus
# (each picks up the others' new inputs every 10 s), one log each: unlike
# -fork=N, whose jobs each start a new process and so pay the target's
# set-up (for scan_parameters a bring-up and calibrations) again and again.
# TERM (or an interrupt) stops them all; each prints its totals, summed below.
processes=${XTR_FUZZ_PROCESSES:-1}
reload=()
[ "$processes" -eq 1 ] || reload=(-reload=10)
pids=()
logs=()
stop() { [ ${#pids[@]} -eq 0 ] || kill -TERM "${pids[@]}" 2>/dev/null || true; }
trap stop INT TERM
for i in $(seq 1 "$processes"); do
  log=$findings/last-run.log
  [ "$processes" -eq 1 ] || log=$findings/last-run.$i.log
  logs+=("$log")
  "$exe" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 \
    -artifact_prefix="$findings/" -print_final_stats=1 ${reload[@]+"${reload[@]}"} ${defaults[@]+"${defaults[@]}"} "$@" "${dirs[@]}" \
    2>"$log" &
  pids+=($!)
done
rc=0
for pid in "${pids[@]}"; do
  # A wait cut short by the trap is waited for again.
  while :; do
    code=0
    wait "$pid" || code=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  [ "$code" -eq 0 ] || rc=$code
done
total=0
for log in "${logs[@]}"; do
  tail -n 25 "$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  # With -fork=N the final statistics are not printed; the last progress
  # line ("#N: cov: ...") holds the count.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
  total=$((total + ${runs:-0}))
done
echo "fuzz: $name ran $total executions in $minutes minute(s) in $processes process(es); exit $rc"
exit $rc
