# libFuzzer targets of the HTTP framework's request reader, TLS protocol choice and request
# binding (clang builds with -DZELM_FUZZ=ON,
# see scripts/fuzz-tamber):
#   fuzz_tamber_request  request heads, bodies (fixed, chunked with trailers) and pipelines
#                        read from an in-memory connection with the engine's default limits
#   fuzz_tamber_alpn     a TLS client's application-protocol list as a server chooses from it
#   fuzz_tamber_binding  one request read whole and bound into a record using every tag
# The framework's library is read after this file, so the target is added at the end.
function(tamber_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base tamber)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_tamber_request ${CMAKE_SOURCE_DIR}/fuzz/tamber/request_fuzz.cpp)
  target_compile_options(fuzz_tamber_request PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_tamber_request PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_tamber_request PRIVATE tamber)
  add_executable(fuzz_tamber_alpn ${CMAKE_SOURCE_DIR}/fuzz/tamber/alpn_fuzz.cpp)
  target_compile_options(fuzz_tamber_alpn PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_tamber_alpn PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_tamber_alpn PRIVATE tamber)
  add_executable(fuzz_tamber_binding ${CMAKE_SOURCE_DIR}/fuzz/tamber/binding_fuzz.cpp)
  target_compile_options(fuzz_tamber_binding PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_tamber_binding PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_tamber_binding PRIVATE tamber)
endfunction()
cmake_language(DEFER CALL tamber_fuzz_targets)
