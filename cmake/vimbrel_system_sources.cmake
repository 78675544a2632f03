# Where Linux and Windows differ, a file has a twin per system beside it:
# name_win32.cpp on Windows; elsewhere name_posix.cpp, or name_linux.cpp where
# only Linux has one.
#
#   vimbrel_add_system_sources(target name... [OPTIONAL name...] [HEADERS folder])
#
# adds each name's twin for this build to `target`. A name after OPTIONAL is
# one that some system does without (the CPU count of the Linux-only service,
# tests of what only POSIX has): skipped where it has no twin. HEADERS adds
# folder/posix or folder/win32 to the target's public include path, for the
# system headers that differ.
if(WIN32)
  set(VIMBREL_SYSTEM win32)
  set(VIMBREL_SYSTEM_SUFFIXES win32)
else()
  set(VIMBREL_SYSTEM posix)
  set(VIMBREL_SYSTEM_SUFFIXES posix linux)
endif()

function(vimbrel_add_system_sources target)
  cmake_parse_arguments(S "" "HEADERS" "OPTIONAL" ${ARGN})
  foreach(name IN LISTS S_UNPARSED_ARGUMENTS S_OPTIONAL)
    set(twin "")
    foreach(suffix IN LISTS VIMBREL_SYSTEM_SUFFIXES)
      if(NOT twin AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_${suffix}.cpp)
        set(twin ${name}_${suffix}.cpp)
      endif()
    endforeach()
    if(twin)
      target_sources(${target} PRIVATE ${twin})
    elseif(NOT name IN_LIST S_OPTIONAL)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${name}: no file for this system (${VIMBREL_SYSTEM_SUFFIXES})")
    endif()
  endforeach()
  if(S_HEADERS)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${S_HEADERS}/${VIMBREL_SYSTEM})
  endif()
endfunction()
