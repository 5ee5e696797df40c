# The Windows side of the dependencies, included by KestnetDependencies.cmake
# when cross-building for 32-bit Windows.
#
# libcurl is the static, Schannel-only build of scripts/build-curl-mingw.sh
# in KESTNET_CURL_ROOT (outside the source tree), with the static libnghttp2
# it was built against for HTTP/2. Everything is linked with
# -static, so libgcc, libstdc++ and winpthread are inside each program and
# kestnet.dll, which then import system DLLs only.

if(DEFINED ENV{KESTNET_CACHE})
  set(_kestnet_cache "$ENV{KESTNET_CACHE}")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
  set(_kestnet_cache "$ENV{HOME}/.cache/kestnet")
else()
  # The same fallback as scripts/build-curl-mingw.sh.
  set(_kestnet_cache "/var/tmp/kestnet-cache")
endif()
set(KESTNET_CURL_ROOT "${_kestnet_cache}/curl-nghttp2-i686-w64-mingw32" CACHE PATH
    "Static libcurl for i686-w64-mingw32 (include/, lib/libcurl.a, lib/libnghttp2.a)")
option(KESTNET_BUILD_CURL
       "Build libcurl with scripts/build-curl-mingw.sh when KESTNET_CURL_ROOT lacks it or holds an older recipe" ON)

# The script returns at once when KESTNET_CURL_ROOT holds a build of its
# current recipe, and builds anew over an older one (one without
# libnghttp2, say) that a check for libcurl.a alone would let through.
if(KESTNET_BUILD_CURL)
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-curl-mingw.sh" "${KESTNET_CURL_ROOT}"
    RESULT_VARIABLE _kestnet_curl_result)
  if(NOT _kestnet_curl_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-curl-mingw.sh failed (${_kestnet_curl_result})")
  endif()
endif()
if(NOT EXISTS "${KESTNET_CURL_ROOT}/lib/libcurl.a"
   OR NOT EXISTS "${KESTNET_CURL_ROOT}/lib/libnghttp2.a"
   OR NOT EXISTS "${KESTNET_CURL_ROOT}/include/curl/curl.h")
  message(FATAL_ERROR
    "No static libcurl with libnghttp2 in ${KESTNET_CURL_ROOT}: run scripts/build-curl-mingw.sh")
endif()

# libnghttp2 after libcurl, which calls it; Schannel and the socket layer
# are system DLLs.
set_target_properties(kestnet::curl PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${KESTNET_CURL_ROOT}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES
    "${KESTNET_CURL_ROOT}/lib/libcurl.a;${KESTNET_CURL_ROOT}/lib/libnghttp2.a;bcrypt;advapi32;crypt32;ws2_32")

# Windows 7 and later: LoadLibraryExA with LOAD_LIBRARY_SEARCH_* flags is the
# newest service the library calls.
set_target_properties(kestnet::system PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0601;WINVER=0x0601"
  INTERFACE_LINK_LIBRARIES "kernel32")

# For every program and library of the build, the test programs, the host
# and the test companion included: none may need a run-time DLL of the
# compiler beside it, or Wine (and a user's machine) would not find it.
foreach(_kestnet_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kestnet_kind}_LINKER_FLAGS " -static")
endforeach()

# The DLL's version resource is compiled with the toolchain's windres.
enable_language(RC)

# The import library for MSVC-style linkers (link.exe, lld-link) is written
# by llvm-dlltool: its short import members carry the safe-exception-handler
# mark that lld-link's default /safeseh asks of every i386 object, which the
# members GNU dlltool writes lack.
find_program(KESTNET_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

unset(_kestnet_cache)
unset(_kestnet_curl_result)
unset(_kestnet_kind)

# The import library that ld writes for a DLL linked through a .def with
# --kill-at names the functions without their stdcall decoration
# (_KestNetGetA), while every caller compiled against the header asks for
# _KestNetGetA@16 and so cannot link with it. This writes it anew with
# dlltool from the decorated names of the .def ("Name = Name@n" lines): each
# symbol keeps its @n, each import is by the plain exported name. Two are
# written beside the DLL's linker file: NAME.dll.a for MinGW's ld, and
# NAME.lib (llvm-dlltool) for MSVC-style linkers; the members of both are
# named after the DLL alone, never after a path of the build.
function(kestnet_stdcall_import_library target def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool for the target (CMAKE_DLLTOOL)")
  endif()
  file(STRINGS "${def}" lines)
  set(exports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)[ \t]*$")
      if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
        message(FATAL_ERROR "${def}: ${CMAKE_MATCH_1} is exported under another name")
      endif()
      string(APPEND exports "    ${CMAKE_MATCH_2}${CMAKE_MATCH_3}\n")
    endif()
  endforeach()
  if(exports STREQUAL "")
    message(FATAL_ERROR "${def}: no stdcall exports (Name = Name@n)")
  endif()
  set(decorated "${CMAKE_CURRENT_BINARY_DIR}/${target}-decorated.def")
  file(WRITE "${decorated}.in" "EXPORTS\n${exports}")
  configure_file("${decorated}.in" "${decorated}" COPYONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_DLLTOOL}" --dllname "$<TARGET_FILE_NAME:${target}>"
            --input-def "${decorated}" --kill-at --temp-prefix ${target}
            --output-lib "$<TARGET_LINKER_FILE:${target}>"
    COMMAND "${KESTNET_LLVM_DLLTOOL}" -m i386 -k
            -D "$<TARGET_FILE_NAME:${target}>" -d "${decorated}"
            -l "$<TARGET_LINKER_FILE_DIR:${target}>/${target}.lib"
    COMMENT "Import libraries of ${target} with stdcall-decorated symbols"
    VERBATIM)
endfunction()
