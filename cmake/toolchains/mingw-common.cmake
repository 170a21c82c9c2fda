# Shared by the mingw-w64 toolchain files, which set OXTARN_MINGW_TRIPLE.
set(CMAKE_SYSTEM_NAME Windows)
if(OXTARN_MINGW_TRIPLE MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

# The posix thread model: GoogleTest needs std::mutex, which GCC 12's win32
# model lacks. Programs link winpthread statically; the plug-in links no
# runtime at all.
find_program(CMAKE_C_COMPILER NAMES ${OXTARN_MINGW_TRIPLE}-gcc-posix ${OXTARN_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${OXTARN_MINGW_TRIPLE}-g++-posix ${OXTARN_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${OXTARN_MINGW_TRIPLE}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${OXTARN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs (tests, the command) carry their runtimes inside: nothing to copy
# next to them, under Wine or on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Cross-built programs run under Wine, in a prefix inside the build folder of
# the checkout unless OXTARN_WINEPREFIX names another. Wine's own messages stay
# off.
if(NOT OXTARN_WINEPREFIX AND DEFINED ENV{OXTARN_WINEPREFIX})
  set(OXTARN_WINEPREFIX "$ENV{OXTARN_WINEPREFIX}")
endif()
if(NOT OXTARN_WINEPREFIX)
  get_filename_component(OXTARN_WINEPREFIX "${CMAKE_CURRENT_LIST_DIR}/../../build/wine" ABSOLUTE)
endif()
# 64-bit programs go straight to Wine's 64-bit loader: the `wine` command
# starts through the 32-bit one, which a machine without 32-bit support
# cannot run.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "AMD64" AND EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${OXTARN_WINEPREFIX}
      WINELOADER=/usr/lib/wine/wine64 /usr/lib/wine/wine64)
else()
  find_program(OXTARN_WINE NAMES wine)
  if(OXTARN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${OXTARN_WINEPREFIX} ${OXTARN_WINE})
  endif()
endif()
