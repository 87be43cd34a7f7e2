#!/usr/bin/env bash
# Runs the shipped 32-bit XTRB5152.dll under Wine, as a 32-bit Windows
# application calls it, and compares its scans with the Linux library's.
#   bash scripts/test-win32.sh [--suite]
# 1. installs what it needs (scripts/install-deps.sh --win32: the i386
#    architecture, wine32, qemu-user-static); where the kernel refuses 32-bit
#    programs, registers qemu's i386 emulator with binfmt_misc for the run
#    and removes the registration again at the end;
# 2. builds the DLL (build-mingw/), the Linux library (build/) and the C
#    caller tests/windows/dll_session.c for both (build-win32/);
# 3. runs the Linux caller's scan session, which writes the reference scans
#    and calibration files;
# 4. in one Wine session, runs the 32-bit caller: the same scan session, every
#    export with valid and invalid arguments, the stack pointer and the
#    callee-saved registers checked around every call, unloading after and
#    during a scan, a second process scanning at once;
# 5. compares the scans and the calibration files byte for byte.
# --suite: also builds the 32-bit test programs (api_tests,
# calibration_restore_tests, xtr_sti_transport_tests; build-win32-tests/)
# and runs them under the same Wine session.
set -euo pipefail
cd "$(dirname "$0")/.."

suite=0
for arg in "$@"; do
  case $arg in
    --suite) suite=1 ;;
    *) echo "usage: bash scripts/test-win32.sh [--suite]" >&2; exit 2 ;;
  esac
done

started=$(date +%s)
bash scripts/install-deps.sh --win32 $([ $suite -eq 1 ] && echo --windows)

wine32=/usr/lib/wine/wine
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
out=build-win32
mkdir -p "$out"

# ---- 32-bit programs on a kernel that refuses them ----
binfmt=/proc/sys/fs/binfmt_misc
entry=xtr-qemu-i386
mounted_binfmt=0
registered=0
cleanup_binfmt() {
  if [ $registered -eq 1 ] && [ -e "$binfmt/$entry" ]; then echo -1 >"$binfmt/$entry"; fi
  if [ $mounted_binfmt -eq 1 ]; then umount "$binfmt" 2>/dev/null || true; fi
}
enable_32bit() {
  if "$wine32" --version >/dev/null 2>&1; then return 0; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "test-win32: this kernel does not run 32-bit programs, and registering an emulator needs root" >&2
    return 1
  fi
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt"
    mounted_binfmt=1
  fi
  # 32-bit x86 executables and shared objects (ELF class 1, machine 3).
  printf '%s' ":$entry:M::"'\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'":"'\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'":/usr/bin/qemu-i386-static:F" \
    >"$binfmt/register"
  registered=1
  echo "test-win32: 32-bit programs run through qemu-i386 for this run (binfmt entry $entry)"
}

# ---- Build ----
if [ ! -f build-mingw/CMakeCache.txt ]; then
  cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DXTR_WERROR=ON
fi
cmake --build build-mingw --target xtrb5152 -j2
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DXTR_WERROR=ON
fi
cmake --build build --target xtrb5152 -j2
flags=(-std=c11 -O2 -Wall -Wextra -Werror -Iinclude tests/windows/dll_session.c)
i686-w64-mingw32-gcc-posix "${flags[@]}" -static -o "$out/dll_session.exe"
gcc "${flags[@]}" -D_POSIX_C_SOURCE=200809L -o "$out/dll_session" -ldl
build_done=$(date +%s)

# ---- The Linux reference ----
rm -rf "$out/linux" "$out/win"
"$out/dll_session" "$PWD/build/libxtrb5152.so" "$PWD/$out/linux" scans

# ---- One Wine session ----
export WINEPREFIX=$PWD/$out/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
windows_path() {
  local path
  path=$(readlink -f "$1")
  printf 'Z:%s' "${path//\//\\}"
}
# The prefix's services are 64-bit programs (native speed); the caller and
# its second process are the only 32-bit ones. A command interpreter reading
# a FIFO that this script holds open keeps the session up until the end.
"$wine64" wineboot --init >/dev/null 2>&1 || true
# Where 32-bit programs run only through qemu, the prefix was made before
# the emulator's registration: its 32-bit half (a few 32-bit programs at
# about a minute each under emulation) was left out, and the 32-bit system
# directory gets Wine's 32-bit system DLLs directly.
syswow64=$WINEPREFIX/drive_c/windows/syswow64
if [ ! -e "$syswow64/kernel32.dll" ]; then
  mkdir -p "$syswow64"
  ln -sf /usr/lib/i386-linux-gnu/wine/i386-windows/* "$syswow64/"
fi
fifo=$out/wine-keeper.fifo
rm -f "$fifo"
mkfifo "$fifo"
"$wine64" cmd.exe <"$fifo" >/dev/null 2>&1 &
exec 9>"$fifo"
stop_wine() {
  exec 9>&- || true
  rm -f "$fifo"
  "$wineserver" -w >/dev/null 2>&1 || true
  cleanup_binfmt
}
trap stop_wine EXIT
enable_32bit
wine_up=$(date +%s)

status=0
"$wine32" "$out/dll_session.exe" "$(windows_path build-mingw/XTRB5152.dll)" "$(windows_path "$out")\\win" all \
  | tee "$out/win-session.log" || status=1
caller_done=$(date +%s)

# ---- Byte for byte ----
# Differing bytes and the largest difference of one byte.
compare() {
  local reference=$1 actual=$2
  if [ ! -f "$actual" ]; then
    echo "test-win32: $(basename "$actual") missing from the Windows run" >&2
    return 1
  fi
  if cmp -s "$reference" "$actual"; then return 0; fi
  cmp -l "$reference" "$actual" 2>/dev/null | awk -v name="$(basename "$actual")" '
    function oct(s,  v, i) { v = 0; for (i = 1; i <= length(s); ++i) v = v * 8 + substr(s, i, 1); return v }
    { d = oct($2) - oct($3); if (d < 0) d = -d; if (d > m) m = d; ++n }
    END { printf "test-win32: %s differs in %d bytes (largest %d)\n", name, n, m }' >&2
  [ "$(stat -c %s "$reference")" = "$(stat -c %s "$actual")" ] ||
    echo "test-win32: $(basename "$actual") has $(stat -c %s "$actual") bytes, the reference $(stat -c %s "$reference")" >&2
  return 1
}
scans=0
calibrations=0
for reference in "$out"/linux/scans/*; do
  [ -e "$reference" ] || continue
  scans=$((scans + 1))
  compare "$reference" "$out/win/scans/$(basename "$reference")" || status=1
done
# The calibration files: in the library's private directory under TMPDIR
# on Linux, in TMP itself on Windows.
for reference in "$out"/linux/tmp/xtrb5152-*/*.shd; do
  [ -e "$reference" ] || continue
  calibrations=$((calibrations + 1))
  compare "$reference" "$out/win/tmp/$(basename "$reference")" || status=1
done
if [ $scans -lt 9 ] || [ $calibrations -lt 3 ]; then
  echo "test-win32: the reference has $scans scan files and $calibrations calibration files" >&2
  status=1
fi

# ---- The 32-bit test programs ----
if [ $suite -eq 1 ]; then
  suites=(api_tests calibration_restore_tests xtr_sti_transport_tests)
  cmake -S . -B build-win32-tests -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DXTR_BUILD_TESTS=ON \
    -DXTR_WERROR=ON
  cmake --build build-win32-tests -j2 --target "${suites[@]}"
  # One process per program (a 32-bit start costs about a minute), one at a
  # time: the shared block and the call lock are named objects of the session.
  for name in "${suites[@]}"; do
    list=build-win32-tests/win32-suites/$name.txt
    program=$(sed -n 1p "$list")
    filter=$(sed -n 2p "$list")
    echo "test-win32: $name ${filter}"
    "$wine32" "$program" ${filter:+"$filter"} || { echo "test-win32: $name FAILED" >&2; status=1; }
  done
fi

calls=$(sed -n 's/^dll_session: \([0-9]*\) calls checked.*/\1/p' "$out/win-session.log")
echo "test-win32: ${calls:-0} calls with the stack pointer and registers checked," \
  "$scans scans and $calibrations calibration files compared with the Linux library's;" \
  "build $((build_done - started)) s, Wine start $((wine_up - build_done)) s," \
  "32-bit caller $((caller_done - wine_up)) s, in all $(( $(date +%s) - started )) s"
if [ $status -ne 0 ]; then
  echo "test-win32: FAILED" >&2
fi
exit $status
