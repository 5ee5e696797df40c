# Cross-build for 32-bit Windows with Debian's mingw-w64; test programs run
# under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KESTNET_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
