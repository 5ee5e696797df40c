# The Windows side of the dependencies, included by KestnetDependencies.cmake
# when cross-building for Windows, 32-bit (i686) or 64-bit (x86_64).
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
if(NOT KESTNET_MINGW_TRIPLE)
  message(FATAL_ERROR "no KESTNET_MINGW_TRIPLE: configure with a toolchain file of cmake/toolchains")
endif()
set(KESTNET_CURL_ROOT "${_kestnet_cache}/curl-nghttp2-${KESTNET_MINGW_TRIPLE}" CACHE PATH
    "Static libcurl for ${KESTNET_MINGW_TRIPLE} (include/, lib/libcurl.a, lib/libnghttp2.a)")
option(KESTNET_BUILD_CURL
       "Build libcurl with scripts/build-curl-mingw.sh when KESTNET_CURL_ROOT lacks it or holds an older recipe" ON)

# The script returns at once when KESTNET_CURL_ROOT holds a build of its
# current recipe, and builds anew over an older one (one without
# libnghttp2, say) that a check for libcurl.a alone would let through.
if(KESTNET_BUILD_CURL)
  execute_process(
    COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/build-curl-mingw.sh"
            --triple "${KESTNET_MINGW_TRIPLE}" "${KESTNET_CURL_ROOT}"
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
# shell32 and ole32 give the user's local application data folder.
set_target_properties(kestnet::system PROPERTIES
  INTERFACE_COMPILE_DEFINITIONS "_WIN32_WINNT=0x0601;WINVER=0x0601"
  INTERFACE_LINK_LIBRARIES "kernel32;shell32;ole32")

# For every program and library of the build, the test programs, the host
# and the test companion included: none may need a run-time DLL of the
# compiler beside it, or Wine (and a user's machine) would not find it.
foreach(_kestnet_kind EXE SHARED MODULE)
  string(APPEND CMAKE_${_kestnet_kind}_LINKER_FLAGS " -static")
endforeach()

# The Wine prefix that runs this build's programs (scripts/wine-run.sh reads
# it from the cache): 32-bit Wine for x86, wine64 for x64.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KESTNET_WINEARCH win64 CACHE INTERNAL "Wine prefix architecture for this build")
else()
  set(KESTNET_WINEARCH win32 CACHE INTERNAL "Wine prefix architecture for this build")
endif()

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

# The exports of a DLL from its .def ("Name = Name@n" lines) and its import
# libraries, written beside the DLL's linker file: NAME.dll.a for MinGW's ld
# (dlltool), and NAME.lib (llvm-dlltool) for MSVC-style linkers; the members
# of both are named after the DLL alone, never after a path of the build.
#
# 32-bit: the DLL is linked through the .def with --kill-at, so each
# function is exported by its plain name. The import library ld writes then
# names the functions without their stdcall decoration (_KestNetGetA), while
# every caller compiled against the header asks for _KestNetGetA@16 and so
# cannot link with it; both are written anew from the decorated names: each
# symbol keeps its @n, each import is by the plain exported name.
#
# 64-bit: x64 has one calling convention and no decoration, so the symbols,
# the exports and the imports all carry the plain name; the DLL is linked
# through a .def of the plain names, and the import libraries follow it.
function(kestnet_windows_exports target def)
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool for the target (CMAKE_DLLTOOL)")
  endif()
  file(STRINGS "${def}" lines)
  set(decorated_exports "")
  set(plain_exports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*)(@[0-9]+)[ \t]*$")
      if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
        message(FATAL_ERROR "${def}: ${CMAKE_MATCH_1} is exported under another name")
      endif()
      string(APPEND decorated_exports "    ${CMAKE_MATCH_2}${CMAKE_MATCH_3}\n")
      string(APPEND plain_exports "    ${CMAKE_MATCH_2}\n")
    endif()
  endforeach()
  if(decorated_exports STREQUAL "")
    message(FATAL_ERROR "${def}: no stdcall exports (Name = Name@n)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${def}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(imports "${CMAKE_CURRENT_BINARY_DIR}/${target}-x64.def")
    file(WRITE "${imports}.in" "LIBRARY $<TARGET_FILE_NAME:${target}>\nEXPORTS\n${plain_exports}")
    file(GENERATE OUTPUT "${imports}" INPUT "${imports}.in")
    target_sources(${target} PRIVATE "${imports}")
    set(dlltool_options "")
    set(llvm_machine i386:x86-64)
    set(comment "Import libraries of ${target}")
  else()
    set(imports "${CMAKE_CURRENT_BINARY_DIR}/${target}-decorated.def")
    file(WRITE "${imports}.in" "EXPORTS\n${decorated_exports}")
    configure_file("${imports}.in" "${imports}" COPYONLY)
    target_sources(${target} PRIVATE "${def}")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
    set(dlltool_options --kill-at)
    set(llvm_machine i386)
    set(comment "Import libraries of ${target} with stdcall-decorated symbols")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_DLLTOOL}" --dllname "$<TARGET_FILE_NAME:${target}>"
            --input-def "${imports}" ${dlltool_options} --temp-prefix ${target}
            --output-lib "$<TARGET_LINKER_FILE:${target}>"
    COMMAND "${KESTNET_LLVM_DLLTOOL}" -m ${llvm_machine} -k
            -D "$<TARGET_FILE_NAME:${target}>" -d "${imports}"
            -l "$<TARGET_LINKER_FILE_DIR:${target}>/${target}.lib"
    COMMENT "${comment}"
    VERBATIM)
endfunction()
