#!/usr/bin/env bash
# Builds the library, the virtual scanner and the test programs as 64-bit
# Windows code (MinGW-w64) and runs the tests under wine64, headless, in a
# Wine prefix of the build directory's own.
#   bash scripts/test-windows.sh [BUILD_DIR [CMAKE_OPTION...]]
# BUILD_DIR defaults to build-win64. Within a Wine prefix the tests run one
# at a time: on Windows the shared block and the call lock are named objects
# of the session, which two test processes at once would share. Two prefixes
# (two Wine sessions, each with its own named objects) take half the tests
# each, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-win64}
shift || true

bash scripts/install-deps.sh --windows

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEPREFIX=$PWD/$build_dir/wineprefix
export WINEDEBUG=-all
# No display and no downloads: leave out the .NET and HTML engines a new
# prefix would offer to install.
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build_dir"

# The first start of a prefix takes several seconds, and so does every
# start after the prefix's last program has ended (Wine starts its system
# services again). So: boot each prefix once, and keep one idle program (a
# command interpreter reading a FIFO that this script holds open) running in
# it until the end; closing the FIFOs ends them.
prefixes=("$PWD/$build_dir/wineprefix" "$PWD/$build_dir/wineprefix-2")
fifos=()
for i in 0 1; do
  WINEPREFIX=${prefixes[$i]} "$wine" wineboot --init >/dev/null 2>&1 || true
  fifo=$build_dir/wine-keeper-$i.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  WINEPREFIX=${prefixes[$i]} "$wine" cmd.exe <"$fifo" >/dev/null 2>&1 &
  fifos+=("$fifo")
done
exec 8>"${fifos[0]}" 9>"${fifos[1]}"
stop_wine() {
  exec 8>&- 9>&-
  rm -f "${fifos[@]}"
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix "$wineserver" -w >/dev/null 2>&1 || true
  done
}
trap stop_wine EXIT

cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DXTR_BUILD_TESTS=ON "$@"
cmake --build "$build_dir" -j2
# Odd-numbered tests in the first prefix, even-numbered ones in the second
# (its output follows when both are done).
log=$build_dir/ctest-second-prefix.log
XTR_WINE_PREFIX=${prefixes[1]} ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j1 \
  -I 2,,2 >"$log" 2>&1 &
second=$!
rc=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j1 -I 1,,2 || rc=1
wait "$second" || rc=1
echo "--- the second Wine prefix:"
cat "$log"
exit $rc
