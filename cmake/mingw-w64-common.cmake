# Shared part of the MinGW-w64 toolchain files; they set TAVREL_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first. Programs built here run under Wine through
# cmake/wine-run.sh, so CTest runs the Windows unit tests on this machine.
set(CMAKE_SYSTEM_NAME Windows)

# The thread model of the compiler: posix for the test programs (GoogleTest
# needs std::mutex), win32 for a DLL that carries no pthread emulation.
if(NOT TAVREL_MINGW_THREADS)
  set(TAVREL_MINGW_THREADS posix)
endif()
set(CMAKE_C_COMPILER ${TAVREL_MINGW_TRIPLE}-gcc-${TAVREL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${TAVREL_MINGW_TRIPLE}-g++-${TAVREL_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${TAVREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVREL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs carry their C++ runtime, so Wine needs no MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
