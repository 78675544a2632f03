# The same sources for 64-bit Windows: what the Windows tests run under wine64
# on machines whose kernel cannot run 32-bit programs (wine32 needs that).
#   cmake -S . -B build/windows-test --toolchain cmake/x86_64-w64-mingw32.cmake
set(VIMBREL_MINGW_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
