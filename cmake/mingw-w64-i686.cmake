# Windows x86 (32-bit): cmake --toolchain cmake/mingw-w64-i686.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELTA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
