# Configures the source tree in WORK as a machine without Qt 6 would: the
# configure must fail and name the Debian package to install.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G "${GENERATOR}" -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON
          -DVL_BUILD_TESTS=OFF
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the build configured without Qt 6:\n${out}")
endif()
if(NOT err MATCHES "qt6-base-dev")
  message(FATAL_ERROR "the failed configure does not name qt6-base-dev:\n${err}")
endif()
message(STATUS "configure without Qt 6 failed as it should:\n${err}")
