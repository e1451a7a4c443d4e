# SPDX-License-Identifier: BSD-2-Clause
# Installs a build tree into a fresh prefix and builds and runs the consumer
# host against it, once through pkg-config and once through find_package.
# Arguments: -DBUILD_DIR -DWORK_DIR -DCONSUMER_DIR -DC_COMPILER -DGENERATOR
#            -DEXTRA_FLAGS (compile and link flags for the host, may be empty)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

# pkg-config
file(GLOB_RECURSE pc_files ${prefix}/*/mpaenc.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed mpaenc.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config --cflags" ${PKG_CONFIG} --cflags mpaenc)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run("pkg-config --libs" ${PKG_CONFIG} --libs mpaenc)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir mpaenc)
string(STRIP "${run_output}" libdir)
run("pkg-config --variable=includedir" ${PKG_CONFIG} --variable=includedir mpaenc)
string(STRIP "${run_output}" includedir)
# The .pc file must point into the prefix it was installed to.
foreach(dir IN ITEMS "${libdir}" "${includedir}")
  file(REAL_PATH "${dir}" real)
  file(REAL_PATH "${prefix}" real_prefix)
  string(FIND "${real}/" "${real_prefix}/" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "mpaenc.pc names ${dir}, outside ${prefix}")
  endif()
endforeach()
run("building the host through pkg-config"
  ${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror ${extra} ${cflags}
  ${CONSUMER_DIR}/consumer.c ${libs} -o ${WORK_DIR}/consumer_pkgconfig)
run("running the pkg-config host"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK_DIR}/consumer_pkgconfig)
message(STATUS "pkg-config: ${run_output}")

# find_package(mpaenc)
run("configuring the CMake host"
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake_host -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DEXPECTED_PREFIX=${prefix}
  "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run("building the CMake host" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake_host)
run("running the CMake host" ${WORK_DIR}/cmake_host/consumer)
message(STATUS "find_package: ${run_output}")
