#!/usr/bin/env bash
# Installs what building and testing need, when it is missing (Debian and
# derivatives). Does nothing when everything is there; as root it uses
# apt-get directly, otherwise sudo.
set -euo pipefail

packages=(
  cmake make g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libpng-dev libtiff-dev
  zlib1g-dev libdeflate-dev            # xtrscan's image writers
  liblcms2-dev                         # xtrscan's colour profiles
  clang libclang-rt-14-dev             # fuzzers (libFuzzer runtime)
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686   # 32-bit Windows build
)
# --windows: also what the 64-bit Windows tests under wine64 need
# (scripts/test-windows.sh): the cross compiler, Wine, GoogleTest's sources.
# --win32: also what running the 32-bit DLL under Wine needs
# (scripts/test-win32.sh): the i386 architecture for Wine's 32-bit loader,
# and qemu's i386 emulator for kernels that do not run 32-bit programs.
win32=0
for arg in "$@"; do
  case $arg in
    --windows) packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 googletest) ;;
    --win32) win32=1; packages+=(wine64 wine32:i386 qemu-user-static) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages and no way to become root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $win32 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
