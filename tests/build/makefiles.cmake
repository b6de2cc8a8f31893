# Configures the source tree in WORK with the Makefile generator and builds
# the control libraries TARGETS (comma separated) there. Make, unlike Ninja,
# does not make the folder of a rule's output, so a rule that writes into a
# folder of its own fails here when it does not make it.
file(REMOVE_RECURSE "${WORK}")
set(launcher)
if(LAUNCHER)
  set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER})
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "Unix Makefiles" -DVL_BUILD_TESTS=OFF ${launcher}
          # Rules are what is tested, not code: compile without optimising or
          # debug information, which halves the time.
          -DCMAKE_BUILD_TYPE=None
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "the configure with Unix Makefiles failed:\n${out}")
endif()
string(REPLACE "," ";" targets "${TARGETS}")
if(NOT targets)
  message(FATAL_ERROR "no control library to build")
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${WORK}" -j ${jobs} --target ${targets}
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0)
  string(LENGTH "${out}" n)
  if(n GREATER 6000)
    math(EXPR from "${n} - 6000")
    string(SUBSTRING "${out}" ${from} -1 out)
  endif()
  message(FATAL_ERROR "building ${TARGETS} with Unix Makefiles failed:\n${out}")
endif()
message(STATUS "built ${TARGETS} with Unix Makefiles")
