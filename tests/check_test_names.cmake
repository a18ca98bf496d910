# Fails when a test's listed name carries the bytes of its parameter (a struct
# without PrintTo prints as pointer bytes, so names change on every build and
# `ctest -R`, CTest's cost data and test history break).
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N --test-dir ${BUILD_DIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${result}")
endif()
string(REGEX MATCHALL "[^\n]*-byte object <[^\n]*" unstable "${listing}")
if(unstable)
  list(JOIN unstable "\n" lines)
  message(FATAL_ERROR "test names that change between builds:\n${lines}")
endif()
