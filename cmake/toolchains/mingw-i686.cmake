# Cross build for 32-bit Windows with mingw-w64: the x86-ansi and x86-unicode
# plug-ins, the oxtarn command and the unit tests (run under Wine).
set(OXTARN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
