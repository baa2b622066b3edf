# libFuzzer target of the HDFS client's decoders (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-hdfs):
#   fuzz_hdfs_decoders  IPC response frames, DataNode packets and answers, Hadoop configuration
# The libraries are read after this file, so the target is added at the end.
function(hdfs_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base sys_hdfs)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_hdfs_decoders ${CMAKE_SOURCE_DIR}/fuzz/hdfs/decoders_fuzz.cpp)
  target_compile_options(fuzz_hdfs_decoders PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_hdfs_decoders PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_hdfs_decoders PRIVATE sys_hdfs)
endfunction()
cmake_language(DEFER CALL hdfs_fuzz_targets)
