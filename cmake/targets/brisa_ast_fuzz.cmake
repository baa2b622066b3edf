# libFuzzer target of the JSON lazy tree (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-brisa-ast): lazy stepping, loading, conversion, re-encoding and path search.
# The codec's libraries get their fuzzer instrumentation in brisa_fuzz.cmake.
function(brisa_ast_fuzz_target)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  add_executable(fuzz_brisa_ast ${CMAKE_SOURCE_DIR}/fuzz/brisa_ast/lazy_fuzz.cpp)
  target_compile_options(fuzz_brisa_ast PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_brisa_ast PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_brisa_ast PRIVATE brisa)
endfunction()
cmake_language(DEFER CALL brisa_ast_fuzz_target)
