# kestnet_use_tip_server(target): the test program starts tip servers
# (tools/tipserver) through support/tip_server_process.h.
#
# Under Wine there is no Windows Python, so on Windows the program runs as
# the child of tip_server_broker.py, which starts the servers on the build
# machine and stops whatever is left when the program ends; CTest's emulator
# for the program is the broker followed by the usual Wine runner.
if(WIN32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/child_process.cmake")

function(kestnet_use_tip_server target)
  set(support "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_definitions(${target} PRIVATE
    KESTNET_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(WIN32)
    target_sources(${target} PRIVATE "${support}/tip_server_process_win32.cpp"
      "${support}/broker_client_win32.cpp")
    target_link_libraries(${target} PRIVATE ws2_32)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "${Python3_EXECUTABLE};${support}/tip_server_broker.py;--;${CMAKE_CROSSCOMPILING_EMULATOR}")
  else()
    target_sources(${target} PRIVATE "${support}/tip_server_process_posix.cpp")
    target_link_libraries(${target} PRIVATE kestnet_child_process)
  endif()
endfunction()

# kestnet_use_static_site(target): the test program also publishes
# catalogues with tools/publish and serves them with nginx
# (support/static_site_process.h); on Windows through the same broker.
function(kestnet_use_static_site target)
  kestnet_use_tip_server(${target})
  set(support "${PROJECT_SOURCE_DIR}/tests/support")
  if(WIN32)
    target_sources(${target} PRIVATE "${support}/static_site_process_win32.cpp")
  else()
    target_sources(${target} PRIVATE "${support}/static_site_process_posix.cpp")
  endif()
endfunction()
