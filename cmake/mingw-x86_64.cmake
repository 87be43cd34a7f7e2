# Cross-compiling the library for 64-bit Windows with MinGW-w64, to run the
# same source under wine64 where no 32-bit code can run.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
#   cmake --build build-win64 --target xtrb5152
# With -DXTR_BUILD_TESTS=ON the test programs are built too and run under
# wine64 (the emulator below); scripts/test-windows.sh does all of it.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(XTR_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Test discovery and ctest start the programs through wine64 (Debian keeps
# the loader under /usr/lib/wine; the "wine" package adds it to the path),
# headless, in a Wine prefix of the build directory's own (or the one
# XTR_WINE_PREFIX names).
find_program(XTR_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(XTR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix
      ${XTR_WINE64})
endif()
