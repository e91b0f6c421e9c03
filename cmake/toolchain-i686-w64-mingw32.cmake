# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686):
#   cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
# The posix thread model is used because the win32 model of GCC 12 has no std::thread for the tests;
# everything is linked statically, so no runtime DLL of the compiler is needed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ORVELIN_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVELIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVELIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVELIN_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${ORVELIN_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVELIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine: a 32-bit prefix of the build's own, no display, no debug channels,
# and no offer to install Mono or Gecko.
find_program(ORVELIN_WINE wine)
if(ORVELIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
    WINEDEBUG=-all WINEARCH=win32 WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDLLOVERRIDES=mscoree,mshtml=
    ${ORVELIN_WINE})
endif()
