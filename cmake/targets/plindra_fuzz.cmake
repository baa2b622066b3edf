# libFuzzer target of the key-value store's message decoders (clang builds with -DZELM_FUZZ=ON,
# see scripts/fuzz-plindra):
#   fuzz_plindra_decoders  every message type of api.proto and proxy.proto, picked by the first byte
# The libraries are read before this file is run, so the target is added at the end.
function(plindra_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base plindra_proto)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_plindra_decoders ${CMAKE_SOURCE_DIR}/fuzz/plindra/decoders_fuzz.cpp)
  target_compile_options(fuzz_plindra_decoders PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_plindra_decoders PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_plindra_decoders PRIVATE plindra_proto)
endfunction()
cmake_language(DEFER CALL plindra_fuzz_targets)
