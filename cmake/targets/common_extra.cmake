# Test peers of the common group's tests (testing/unix_http) are found from the source tree.
if(TARGET common_test)
  target_compile_definitions(common_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
# The control socket server (common/unix) runs on the HTTP engine, whose file is read later.
function(zelm_common_links)
  if(TARGET common AND TARGET tamber)
    target_link_libraries(common PUBLIC tamber)
  endif()
endfunction()
cmake_language(DEFER CALL zelm_common_links)
