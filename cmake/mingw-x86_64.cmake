# Cross-compiling the library for 64-bit Windows with MinGW-w64, to run the
# same source under wine64 where no 32-bit code can run.
#   cmake -S . -B build-mingw64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
#   cmake --build build-mingw64 --target xtrb5152
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(XTR_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
