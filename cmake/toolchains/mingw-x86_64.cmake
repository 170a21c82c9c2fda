# Cross build for 64-bit Windows with mingw-w64: the amd64-unicode plug-in and
# the unit tests (run under Wine).
set(OXTARN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
