# Windows x86-64: cmake --toolchain cmake/mingw-w64-x86_64.cmake (or the windows preset).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTA_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
