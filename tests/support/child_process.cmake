# kestnet_child_process: the launcher of support/child_process.h, built once
# for every test and benchmark program that starts processes.
if(NOT TARGET kestnet_child_process)
  if(WIN32)
    set(_kestnet_launcher child_process_win32.cpp)
  else()
    set(_kestnet_launcher child_process_posix.cpp)
  endif()
  add_library(kestnet_child_process STATIC
    "${CMAKE_CURRENT_LIST_DIR}/${_kestnet_launcher}")
  target_include_directories(kestnet_child_process PUBLIC
    "${PROJECT_SOURCE_DIR}/tests")
  unset(_kestnet_launcher)
endif()
