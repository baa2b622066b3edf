# libFuzzer target of the workload-identity decoders (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-vesk):
#   fuzz_vesk_jwt  JWT-SVIDs, the published identity record, SPIFFE IDs and URLs from one input
# The libraries are read after this file, so the target is added at the end.
function(vesk_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base vesk)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_vesk_jwt ${CMAKE_SOURCE_DIR}/fuzz/vesk/jwt_fuzz.cpp)
  target_compile_options(fuzz_vesk_jwt PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_vesk_jwt PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_vesk_jwt PRIVATE vesk)
endfunction()
cmake_language(DEFER CALL vesk_fuzz_targets)
