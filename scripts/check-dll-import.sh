#!/usr/bin/env bash
# Links a 32-bit C caller (tests/windows/dll_caller.c, which names all 25
# exports through include/xtrb5152.h) against the DLL's import library, and
# checks that the program imports exactly the 25 undecorated names from
# XTRB5152.dll. Linking proves the interface; scripts/test-win32.sh runs the
# DLL (through tests/windows/dll_session.c).
#   bash scripts/check-dll-import.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-mingw}
prefix=i686-w64-mingw32
implib=$build_dir/libXTRB5152.dll.a
out=$build_dir/dll_caller.exe

if [ ! -f "$implib" ]; then
  echo "check-dll-import: $implib not found" >&2
  exit 1
fi
"$prefix-gcc-posix" -std=c11 -Wall -Wextra -Werror -Iinclude tests/windows/dll_caller.c \
  -o "$out" -L"$build_dir" -lXTRB5152

# The names the caller takes from the DLL, as its import table lists them.
imported=$("$prefix-objdump" -p "$out" |
  awk '/DLL Name:/ { inside = ($3 == "XTRB5152.dll"); next }
       inside && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z]/ { print $3 }' |
  LC_ALL=C sort)
count=$(printf '%s\n' "$imported" | grep -c . || true)
if [ "$count" -ne 25 ] || printf '%s\n' "$imported" | grep -q '@'; then
  echo "check-dll-import: the caller imports $count names from XTRB5152.dll:" >&2
  printf '%s\n' "$imported" >&2
  exit 1
fi
echo "check-dll-import: a 32-bit C caller links against $implib and imports the 25 undecorated names"
