# Cross-compiling the library for 32-bit Windows with MinGW-w64.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-mingw --target xtrb5152
# The posix thread model is needed: the win32 model has no std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XTR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XTR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XTR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${XTR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${XTR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows build is the library alone.
set(XTR_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(XTR_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(XTR_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(XTR_BUILD_FUZZ OFF CACHE BOOL "" FORCE)
