# The tool for 32-bit Windows (PE32, i386), which runs on 32- and 64-bit Windows.
#   cmake -S . -B build/windows --toolchain cmake/i686-w64-mingw32.cmake
set(VIMBREL_MINGW_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
