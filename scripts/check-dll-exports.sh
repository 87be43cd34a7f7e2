#!/usr/bin/env bash
# Checks the Windows DLL: its export table holds exactly the library's 25
# names, undecorated, and it imports from system DLLs only. The 32-bit DLL,
# the one that ships, also: has no symbols and no debug information, holds
# no path of the build machine, and states Windows Vista (6.0) as the
# Windows it needs.
#   bash scripts/check-dll-exports.sh [path/to/XTRB5152.dll]
set -euo pipefail

dll=${1:-build-mingw/XTRB5152.dll}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

expected="DoCalibration
FindScannerEx
GetADFMode
GetAGData
GetCalibrationStatus
GetDataStatus
GetScannerAbilitySize
GetScannerAbilityXp
GetScannerStatus
GetTPUMode
GetVeskoAPIVersion
InitialButton
InitializeScanner
LampControl1
MoveCarriage1
ReadPushButton
ReadScan
SetAGData
SetGamma
SetLamp
SetScanParameter
StartScanEx
StopScanEx
TerminateScanner
TestScanner"

# Imports a DLL built with -static may have: the system's own DLLs
# (ADVAPI32 for the owner and access list of the profile).
allowed_imports="ADVAPI32.dll
KERNEL32.dll
msvcrt.dll"

if [ ! -f "$dll" ]; then
  echo "check-dll-exports: $dll not found" >&2
  exit 1
fi
dump=$("$objdump" -p "$dll")

# The name table follows "[Ordinal/Name Pointer] Table": lines "[  n] Name".
actual=$(printf '%s\n' "$dump" |
  awk '/\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
       inside && /^[[:space:]]*\[ *[0-9]+\]/ { print $NF; next }
       inside { inside = 0 }' | LC_ALL=C sort)
expected_sorted=$(printf '%s\n' "$expected" | LC_ALL=C sort)

status=0
if [ "$actual" != "$expected_sorted" ]; then
  echo "check-dll-exports: export table differs (< expected, > actual):" >&2
  diff <(printf '%s\n' "$expected_sorted") <(printf '%s\n' "$actual") >&2 || true
  status=1
fi

imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print $3 }' | LC_ALL=C sort -u)
while IFS= read -r name; do
  [ -z "$name" ] && continue
  if ! printf '%s\n' "$allowed_imports" | grep -qixF "$name"; then
    echo "check-dll-exports: imports from non-system DLL $name" >&2
    status=1
  fi
done <<< "$imports"

if grep -q 'Magic.*010b' <<< "$dump"; then  # PE32: the 32-bit DLL
  version=$(awk '/^Major(OSystem|Subsystem)Version|^Minor(OSystem|Subsystem)Version/ { printf "%s ", $2 }' <<< "$dump")
  if [ "$version" != "6 0 6 0 " ]; then
    echo "check-dll-exports: the header states OS and subsystem versions $version(major minor each), not 6.0" >&2
    status=1
  fi
  if grep -q '\.debug' <<< "$("$objdump" -h "$dll")" || ! grep -q '^no symbols' <<< "$("$objdump" -t "$dll")"; then
    echo "check-dll-exports: $dll carries symbols or debug information" >&2
    status=1
  fi
  root=$(cd "$(dirname "$0")/.." && pwd)
  if grep -qaF "$root" "$dll"; then
    echo "check-dll-exports: $dll holds the build's path $root" >&2
    status=1
  fi
fi

if [ $status -eq 0 ]; then
  echo "check-dll-exports: $dll exports the 25 names undecorated; imports: $(printf "%s " $imports)"
fi
exit $status
