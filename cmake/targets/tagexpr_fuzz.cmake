# libFuzzer target of the tag-expression language (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-tagexpr):
#   fuzz_tagexpr  validation tag values cut into expressions, parsed and evaluated against a
#                 small record
# The framework's library is read after this file, so the target is added at the end.
function(tagexpr_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base rtype tamber)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_tagexpr ${CMAKE_SOURCE_DIR}/fuzz/tamber/tagexpr_fuzz.cpp)
  target_compile_options(fuzz_tagexpr PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_tagexpr PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_tagexpr PRIVATE tamber)
endfunction()
cmake_language(DEFER CALL tagexpr_fuzz_targets)
