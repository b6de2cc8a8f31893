# The fuzz targets' fixed step as one test labelled "fuzz": every input kept
# in fuzz/corpus/ replayed, then a fixed number of inputs per target from a
# fixed seed, so each run does the same work (fuzz/run.sh --fixed). Include
# it from tests/CMakeLists.txt:
#   include(${CMAKE_SOURCE_DIR}/fuzz/ctest.cmake)
# The targets are built with clang in a tree of their own under this build
# folder; the first run builds them, which takes a few minutes.
add_test(NAME fuzz.targets COMMAND ${CMAKE_SOURCE_DIR}/fuzz/run.sh --fixed)
set_tests_properties(fuzz.targets PROPERTIES
  LABELS fuzz
  TIMEOUT 1800
  ENVIRONMENT "VL_FUZZ_BUILD=${CMAKE_BINARY_DIR}/fuzz")
