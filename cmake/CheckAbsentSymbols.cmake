# Fails when a library's symbol table (local symbols included) holds code it must not carry, e.g.
# program pieces pulled in with a static library.
# Usage: cmake -DLIBRARY=<path> -DPRESENT=<regex> -DABSENT=<regex> -P CheckAbsentSymbols.cmake
# PRESENT must match some symbol (so that a stripped library does not pass unseen).
if(NOT LIBRARY OR NOT PRESENT OR NOT ABSENT)
  message(FATAL_ERROR "LIBRARY, PRESENT and ABSENT must be set")
endif()
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C ${LIBRARY} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${PRESENT}")
  message(FATAL_ERROR "${LIBRARY}: no symbol table with ${PRESENT} to check")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(faults 0)
foreach(line IN LISTS lines)
  if(line MATCHES "${ABSENT}")
    message(NOTICE "carried but not wanted: ${line}")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${LIBRARY}: ${faults} symbol(s) matching ${ABSENT}")
endif()
