# Cross-compiling the library for 32-bit Windows with MinGW-w64.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-mingw --target xtrb5152
set(CMAKE_SYSTEM_PROCESSOR x86)
set(XTR_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
