# Test peers of the common group's tests (testing/unix_http) are found from the source tree.
if(TARGET common_test)
  target_compile_definitions(common_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
