# Cross build for 32-bit x86 Windows with Debian's MinGW-w64 (posix thread model), statically
# linked so that the programs and test executables need no DLL beyond the system's. Tests run
# through Wine as the cross-compiling emulator, so ctest and gtest_discover_tests work unchanged.
# mingw-x86_64.cmake reuses this file for the 64-bit test vehicle of the Windows code.
#
#   cmake -S . -B build-win --toolchain cmake/toolchains/mingw-i686.cmake \
#         -DCMAKE_PREFIX_PATH=<prefix holding a MinGW build of GoogleTest>
#
# MINGW_TRIPLET / MINGW_THREADS pick another compiler of the same family; SKYFON_WINE names Wine
# (empty: no emulator, the tests are then only built). wine-run.sh stands between ctest and Wine.
set(CMAKE_SYSTEM_NAME Windows)

set(MINGW_TRIPLET "i686-w64-mingw32" CACHE STRING "MinGW-w64 target triplet")
if(MINGW_TRIPLET MATCHES "^x86_64-")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()
set(MINGW_THREADS "posix" CACHE STRING "Thread model suffix of the compiler (posix or win32)")

find_program(SKYFON_MINGW_CXX NAMES ${MINGW_TRIPLET}-g++-${MINGW_THREADS} ${MINGW_TRIPLET}-g++
             REQUIRED)
find_program(SKYFON_MINGW_CC NAMES ${MINGW_TRIPLET}-gcc-${MINGW_THREADS} ${MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER "${SKYFON_MINGW_CXX}")
if(SKYFON_MINGW_CC)
  set(CMAKE_C_COMPILER "${SKYFON_MINGW_CC}")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# BOTH: CMAKE_PREFIX_PATH entries outside the root (the GoogleTest prefix in the build folder)
# are searched as well as the MinGW root.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Everything static: libgcc, libstdc++ and winpthread go into each executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Windows 7 is the oldest system the programs are built for.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

# A 64-bit program runs under Wine's 64-bit loader itself: Debian's "wine" command prefers the
# 32-bit loader whenever that is installed.
if(NOT DEFINED SKYFON_WINE)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64")
    find_program(SKYFON_WINE_PROGRAM NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
  else()
    find_program(SKYFON_WINE_PROGRAM NAMES wine)
  endif()
  set(SKYFON_WINE "${SKYFON_WINE_PROGRAM}" CACHE STRING "Emulator that runs the test executables")
endif()
if(SKYFON_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${SKYFON_WINE}")
endif()
