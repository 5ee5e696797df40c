# The installed form of the Linux library, which ./dev dist packs into
# kestnet-<version>-linux-x86_64.tar.gz: the library with its soname, the
# header, a CMake package (find_package(kestnet CONFIG) gives
# kestnet::kestnet) and a pkg-config file. Every path inside is relative to
# the prefix, so the archive can be unpacked anywhere.
include(CMakePackageConfigHelpers)

set(_kestnet_package "lib/cmake/kestnet")
install(TARGETS kestnet EXPORT kestnetTargets
  LIBRARY DESTINATION lib)
install(FILES "${PROJECT_SOURCE_DIR}/include/kestnet.h" DESTINATION include)
install(EXPORT kestnetTargets NAMESPACE kestnet:: DESTINATION "${_kestnet_package}")

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/kestnetConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/kestnetConfig.cmake"
  INSTALL_DESTINATION "${_kestnet_package}")
# 0.x releases promise nothing across minor versions.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/kestnetConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kestnetConfig.cmake"
              "${PROJECT_BINARY_DIR}/kestnetConfigVersion.cmake"
        DESTINATION "${_kestnet_package}")

configure_file("${CMAKE_CURRENT_LIST_DIR}/kestnet.pc.in"
               "${PROJECT_BINARY_DIR}/kestnet.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/kestnet.pc" DESTINATION lib/pkgconfig)
unset(_kestnet_package)
