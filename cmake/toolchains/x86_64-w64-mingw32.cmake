# Cross-build for 64-bit Windows with Debian's mingw-w64; test programs run
# under 64-bit Wine (wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESTNET_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
