# What both Windows toolchains share; each sets VIMBREL_MINGW_ARCH and includes this.
# Debian's MinGW-w64 with posix threads: std::thread and std::mutex need
# winpthreads; the win32 thread model lacks them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VIMBREL_MINGW_ARCH})
set(triple ${VIMBREL_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
# Libraries built for the target by scripts/build-windows-deps.sh.
if(DEFINED ENV{VIMBREL_WINDOWS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{VIMBREL_WINDOWS_PREFIX})
else()
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps-${VIMBREL_MINGW_ARCH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every x86 CPU Windows still runs on has SSE2; the decoder's kernels need it.
set(CMAKE_C_FLAGS_INIT "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
# One .exe with no DLLs beside it: the GCC runtime and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
