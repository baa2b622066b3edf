# libFuzzer targets of the JSON codec (clang builds with -DZELM_FUZZ=ON, see scripts/fuzz-brisa):
#   fuzz_brisa_pack   Unmarshal into a checkpoint pack record, then a round trip
#   fuzz_brisa_any    Unmarshal into an untyped value under three configurations, then a round trip
#   fuzz_brisa_valid  Valid
#   fuzz_brisa_jitdec the generated typed decoder (x86-64), against the non-generating one
#   fuzz_brisa_generic the generated generic value decoder (x86-64), against the interpreted one
#   fuzz_brisa_stream the stream decoder in reads of random sizes, against a whole-input decode
#   fuzz_brisa_search the path search and validating skip kernels, against the reference machine
# The codec's libraries are read after this file, so the targets are added at the end.
function(brisa_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base rtype brisa brisa_native base64fast)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  set(names pack any valid stream search)
  if(BRISA_HAVE_JIT)
    list(APPEND names jitdec generic)
  endif()
  foreach(name IN LISTS names)
    if(name STREQUAL "valid" OR name STREQUAL "jitdec" OR name STREQUAL "generic"
       OR name STREQUAL "stream" OR name STREQUAL "search")
      set(src ${CMAKE_SOURCE_DIR}/fuzz/brisa/${name}_fuzz.cpp)
    else()
      set(src ${CMAKE_SOURCE_DIR}/fuzz/brisa/unmarshal_${name}_fuzz.cpp)
    endif()
    add_executable(fuzz_brisa_${name} ${src})
    target_compile_options(fuzz_brisa_${name} PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
    target_link_options(fuzz_brisa_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_brisa_${name} PRIVATE brisa)
  endforeach()
endfunction()
cmake_language(DEFER CALL brisa_fuzz_targets)
