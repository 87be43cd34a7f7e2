# Shared part of the MinGW-w64 toolchain files: the including file sets
# CMAKE_SYSTEM_PROCESSOR and XTR_MINGW_PREFIX first.
# The posix thread model is needed: the win32 model has no std::mutex.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${XTR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XTR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${XTR_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${XTR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows build is the library alone, unless the tests are asked for
# (-DXTR_BUILD_TESTS=ON: all of them for 64-bit, scripts/test-windows.sh; a
# few for 32-bit, scripts/test-win32.sh --suite).
set(XTR_BUILD_TESTS OFF CACHE BOOL "Build the GoogleTest suites")
set(XTR_BUILD_BENCH OFF CACHE BOOL "" FORCE)
set(XTR_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
set(XTR_BUILD_FUZZ OFF CACHE BOOL "" FORCE)

# Programs (the tests) carry their runtime with them, so that they run
# without the toolchain's DLLs on the path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
