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
# The oldest Windows the program supports is Windows 7 SP1 (docs/windows.md says
# why): the headers declare nothing newer, and the PE header names 6.1, so that
# an older Windows refuses the program as made for a later version instead of
# failing on a missing entry point. tests/app/win32/exe/ checks the imports.
set(vimbrel_windows_floor "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
# Windows 7 runs on CPUs without SSE2, even without SSE (Pentium II and III,
# Athlon before the XP): the 32-bit code is for any i686 with x87 arithmetic,
# and the kernels that need more are compiled for it function by function and
# chosen at run time by a CPU check. x86-64 always has SSE2.
if(VIMBREL_MINGW_ARCH STREQUAL i686)
  set(vimbrel_cpu_floor "-march=i686 -mtune=generic -mfpmath=387")
else()
  set(vimbrel_cpu_floor "")
endif()
set(CMAKE_C_FLAGS_INIT "${vimbrel_windows_floor} ${vimbrel_cpu_floor}")
set(CMAKE_CXX_FLAGS_INIT "${vimbrel_windows_floor} ${vimbrel_cpu_floor}")
set(CMAKE_RC_FLAGS_INIT "${vimbrel_windows_floor}")
# One .exe with no DLLs beside it: the GCC runtime and winpthread linked in.
# No link time in the PE header, so that one commit builds the same program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp -Wl,--major-subsystem-version,6,--minor-subsystem-version,1,--major-os-version,6,--minor-os-version,1")
