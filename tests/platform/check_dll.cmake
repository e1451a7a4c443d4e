# SPDX-License-Identifier: BSD-2-Clause
# Reads `objdump -p` of mpaenc.dll and fails unless its export table lists
# exactly the eleven functions by their plain names and its imports are
# system DLLs only (no libgcc, libstdc++ or winpthread DLL to ship beside it).
# Arguments: -DOBJDUMP=<objdump> -DLIBRARY=<path of mpaenc.dll>
include(${CMAKE_CURRENT_LIST_DIR}/../abi/exported_names.cmake)
set(system_dlls KERNEL32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}: ${err}")
endif()

# Exports: "\t[   0] name" lines after "[Ordinal/Name Pointer] Table".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${out}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
  list(APPEND found "${name}")
endforeach()
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exports of ${LIBRARY} differ\n  found: ${found}\n  expected: ${expected}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${out}")
set(dlls "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  list(APPEND dlls "${dll}")
  list(FIND system_dlls "${dll}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${LIBRARY} imports ${dll}, not a system DLL")
  endif()
endforeach()
if(NOT dlls)
  message(FATAL_ERROR "no import table found in ${LIBRARY}")
endif()
message(STATUS "exports: exactly the eleven functions; imports: ${dlls}")
