# Cross-compiling the library for 32-bit Windows with MinGW-w64.
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build-mingw --target xtrb5152
set(CMAKE_SYSTEM_PROCESSOR x86)
set(XTR_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Floating point in SSE2 registers, as on x86-64: the i686 default (x87,
# 80-bit intermediates rounded when spilled) gives samples and calibration
# values that differ from the Linux and 64-bit Windows builds by a code or
# a few. SSE2 needs a Pentium 4, Athlon 64 or later.
# _WIN32_WINNT: the headers declare only what Windows Vista (6.0) has, so a
# call into a later Windows API does not compile. Vista is the DLL's minimum
# (stated in its header, CMakeLists.txt): the thread library of the C++
# runtime linked into it (winpthreads) imports GetTickCount64.
# -ffile-prefix-map: no path of the build machine in what is built.
get_filename_component(XTR_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -D_WIN32_WINNT=0x0600 -ffile-prefix-map=${XTR_SOURCE_ROOT}/=")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
