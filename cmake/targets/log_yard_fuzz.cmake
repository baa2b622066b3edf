# libFuzzer target of the log-shipping messages' decoder (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-log-yard):
#   fuzz_log_yard_msg  MsgBatch/Msg decoding of any input, and re-encoding what decodes
function(log_yard_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  if(TARGET base)
    target_compile_options(base PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # The codec alone, without the sender and what it links.
  add_executable(fuzz_log_yard_msg ${CMAKE_SOURCE_DIR}/fuzz/log_yard/msg_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/lib/log_yard/wexsdk/msg.cpp)
  target_compile_options(fuzz_log_yard_msg PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_log_yard_msg PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_log_yard_msg PRIVATE base)
endfunction()
cmake_language(DEFER CALL log_yard_fuzz_targets)
