# SPDX-License-Identifier: BSD-2-Clause
# Replay executables of the fuzz targets: each target's source with
# replay_main.cpp instead of libFuzzer, built by any compiler, and a CTest
# test per target that runs every file of fuzz/corpus/<target>/.
#
#   include(${PROJECT_SOURCE_DIR}/fuzz/replay.cmake)
#   mpaenc_fuzz_replay(settings_fuzzer api)

set(MPAENC_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# The parts of the test fixtures a fuzz target uses, compiled into it so a
# fuzz build needs neither GoogleTest nor the test tree's libraries.
set(MPAENC_FUZZ_SUPPORT ${PROJECT_SOURCE_DIR}/tests/support/recording_host.cpp)

function(mpaenc_fuzz_replay name label)
  set(_target ${name}_replay)
  if(TARGET ${_target})
    return()
  endif()
  add_executable(${_target} ${MPAENC_FUZZ_DIR}/${name}.cpp ${MPAENC_FUZZ_DIR}/replay_main.cpp
                 ${MPAENC_FUZZ_SUPPORT})
  target_include_directories(${_target} PRIVATE ${MPAENC_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${_target} PRIVATE mpaenc_core mpaenc_test_warnings)
  add_test(NAME FuzzReplay.${name} COMMAND ${_target} ${MPAENC_FUZZ_DIR}/corpus/${name})
  set_tests_properties(FuzzReplay.${name} PROPERTIES LABELS ${label})
endfunction()

# mpaenc_soak: one long stream through one instance, checking its frame
# count, last time stamp, statistics line and peak memory. A program to run
# by hand (tools/soak_main.cpp), not a test.
function(mpaenc_soak_program)
  if(TARGET mpaenc_soak OR NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/soak_main.cpp)
    return()
  endif()
  add_executable(mpaenc_soak ${PROJECT_SOURCE_DIR}/tools/soak_main.cpp)
  target_link_libraries(mpaenc_soak PRIVATE mpaenc mpaenc_test_warnings m)
endfunction()
