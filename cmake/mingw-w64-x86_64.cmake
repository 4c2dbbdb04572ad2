# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler (g++-mingw-w64-x86-64-posix:
# the posix thread model, which std::thread and GoogleTest's death tests want). Programs are
# linked statically, so that artconv.exe and restool.exe run on any Windows without the
# compiler's DLLs beside them. Where wine is installed, it runs what the build and ctest run
# (GoogleTest's test listing, every test), in a wine prefix of the build's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ARTCONV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ARTCONV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ARTCONV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ARTCONV_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only: nothing of the Linux system's /usr/include may be
# found for a Windows program. (The few portable, header-only or source-only packages the build
# takes from Debian, CLI11 and GoogleTest's sources, are named by path where they are used.)
set(CMAKE_FIND_ROOT_PATH /usr/${ARTCONV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ARTCONV_WINE wine)
if(ARTCONV_WINE)
  # A prefix of the build's own, so that no other user of wine on the machine shares (or
  # races to create) it; no Mono or Gecko, which nothing here needs; wine's own diagnostics
  # off, so that a program's standard error holds only what the program wrote.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
          ${ARTCONV_WINE})
endif()
