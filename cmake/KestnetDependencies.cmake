# Third-party pieces: libcurl, the system libraries, GoogleTest.
#
# Linux: Debian's libcurl4-openssl-dev and libgtest-dev.
# Windows (cross-build): a static libcurl built by scripts/build-curl-mingw.sh
# into KESTNET_CURL_ROOT, and GoogleTest built from Debian's sources.

add_library(kestnet::curl INTERFACE IMPORTED)
add_library(kestnet::system INTERFACE IMPORTED)

if(WIN32)
  include(KestnetWindows)
else()
  find_package(CURL REQUIRED)
  find_package(Threads REQUIRED)
  target_link_libraries(kestnet::curl INTERFACE CURL::libcurl)
  target_link_libraries(kestnet::system INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endif()

if(KESTNET_BUILD_TESTS AND NOT TARGET GTest::gtest_main)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later name their targets GTest::... themselves.
    foreach(_kestnet_gtest gtest gtest_main gmock gmock_main)
      if(NOT TARGET GTest::${_kestnet_gtest})
        add_library(GTest::${_kestnet_gtest} ALIAS ${_kestnet_gtest})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
endif()
