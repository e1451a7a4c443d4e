# SPDX-License-Identifier: BSD-2-Clause
# Runs nm on the shared library and fails unless its defined dynamic symbols
# are exactly the eleven functions of the public header.
# Arguments: -DNM=<nm> -DLIBRARY=<path of libmpaenc.so>
include(${CMAKE_CURRENT_LIST_DIR}/exported_names.cmake)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()

string(REPLACE "\n" ";" lines "${out}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>[@@<version>]"
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^ @]+)(@@?[^ ]*)?$")
    message(FATAL_ERROR "unexpected nm line: ${line}")
  endif()
  set(type ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  set(version "${CMAKE_MATCH_3}")
  # The version node itself is an absolute symbol, without a version (GNU nm)
  # or of its own version (llvm-nm: "MPAENC_0@@MPAENC_0").
  if(type STREQUAL "A" AND (version STREQUAL "" OR version STREQUAL "@@${name}"))
    continue()
  endif()
  if(NOT type STREQUAL "T")
    message(SEND_ERROR "${name} is not a function (type ${type})")
  endif()
  list(APPEND found ${name})
endforeach()
list(SORT found)
list(SORT expected)

if(NOT found STREQUAL expected)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  message(FATAL_ERROR "exports of ${LIBRARY} differ\n  missing: ${missing}\n  extra: ${extra}")
endif()
message(STATUS "exports: exactly the eleven functions")
