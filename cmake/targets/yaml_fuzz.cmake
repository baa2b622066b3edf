# libFuzzer target of the YAML reader (clang builds with -DZELM_FUZZ=ON, see scripts/fuzz-yaml):
#   fuzz_yaml_decoder  any text through LoadYaml and a key-list decoder (aliases, nesting)
function(yaml_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  find_package(yaml-cpp REQUIRED)
  if(TARGET base)
    target_compile_options(base PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  # The reader alone, without the rest of the common group.
  add_executable(fuzz_yaml_decoder ${CMAKE_SOURCE_DIR}/fuzz/common/yaml_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/common/yaml_decoder.cpp)
  target_compile_options(fuzz_yaml_decoder PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_yaml_decoder PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_yaml_decoder PRIVATE base yaml-cpp)
endfunction()
cmake_language(DEFER CALL yaml_fuzz_targets)
