# Fails unless LIBRARY defines exactly the six exports.
execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [A-Za-z] [^\n]+" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
set(expected KestNetCleanup KestNetGetA KestNetGetTidsA KestNetGetTidsW
  KestNetGetW KestNetSynchronization)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports are [${found}], expected [${expected}]")
endif()
message(STATUS "exports: ${found}")
