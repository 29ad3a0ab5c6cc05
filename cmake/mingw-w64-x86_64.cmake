# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's mingw-w64 compilers (scripts/setup windows
# installs them). The -posix compilers: the default win32 thread model has no std::thread or
# std::mutex. Everything links statically, so the programs run on a bare Windows (or wine)
# without the compiler's runtime DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VANTIX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VANTIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTIX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw tree only; programs (the generators) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VANTIX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib as a static library too (libz-mingw-w64-dev ships both).
set(ZLIB_LIBRARY /usr/${VANTIX_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "zlib for the cross build")
set(ZLIB_INCLUDE_DIR /usr/${VANTIX_MINGW_TRIPLE}/include CACHE PATH "zlib headers for the cross build")

# Test programs (and their listing by CTest) run under wine, through the launcher that tells
# wine failing to start a program from the program's own failure (tests/support/wine-run).
find_program(VANTIX_WINE wine)
if(VANTIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine-run)
endif()
