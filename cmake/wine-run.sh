#!/bin/sh
# Starts a Windows test program under wine64, headless.
#   wine-run.sh DEFAULT_PREFIX WINE64 PROGRAM [ARG...]
# The Wine prefix is XTR_WINE_PREFIX when set (scripts/test-windows.sh runs
# two prefixes side by side), else DEFAULT_PREFIX, the build directory's own.
prefix=${XTR_WINE_PREFIX:-$1}
wine=$2
shift 2
WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" exec "$wine" "$@"
