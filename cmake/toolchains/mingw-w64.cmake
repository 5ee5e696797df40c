# The part both Windows toolchain files share, included once each has set
# CMAKE_SYSTEM_PROCESSOR and KESTNET_MINGW_TRIPLE. The posix-thread
# compilers of Debian's mingw-w64 are used because the win32-thread variant
# of GCC 12 has no std::mutex or std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KESTNET_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTNET_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTNET_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KESTNET_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KESTNET_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KESTNET_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Headers and libraries come from the mingw-w64 sysroot only; build tools
# (python3, the host's programs) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KESTNET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest (and any generator step that runs a built program) goes through
# Wine; scripts/wine-run.sh picks 32-bit Wine or wine64 from the build's
# KESTNET_WINEARCH (cmake/KestnetWindows.cmake).
get_filename_component(_kestnet_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kestnet_root}/scripts/wine-run.sh")
unset(_kestnet_root)
