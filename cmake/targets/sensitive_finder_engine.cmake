# The sensitive-data masking engine (lib/sensitive_finder_engine): the masker, field-annotation
# masking over rtype, the embedded rule documents (gzip-compressed into a generated array at
# build time by tools/bindata/gen_bindata.py), the pattern trees, the rule-pattern finder (RE2)
# and the automaton match state.
find_library(SFE_RE2_LIB NAMES libre2.a re2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)

set(SFE_DOCS_DIR ${CMAKE_SOURCE_DIR}/lib/sensitive_finder_engine/static/documents)
set(SFE_DOCS
  ${SFE_DOCS_DIR}/sensitive_engine_rules.json
  ${SFE_DOCS_DIR}/sensitive_rules.json
  ${SFE_DOCS_DIR}/system_rules.json
  ${SFE_DOCS_DIR}/tags.json)
set(SFE_BINDATA ${CMAKE_BINARY_DIR}/generated/sensitive_finder_engine/bindata_stored.cpp)
add_custom_command(OUTPUT ${SFE_BINDATA}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/bindata/gen_bindata.py ${SFE_BINDATA} ${SFE_DOCS}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/bindata/gen_bindata.py ${SFE_DOCS}
  COMMENT "Compressing the masking engine's rule documents")

zelm_library(NAME sensitive_finder_engine DIRS lib/sensitive_finder_engine
  DEPS base rtype ${SFE_RE2_LIB} Threads::Threads ZLIB::ZLIB nlohmann_json::nlohmann_json)
target_sources(sensitive_finder_engine PRIVATE ${SFE_BINDATA})
zelm_tests(NAME sensitive_finder_engine_test DIRS lib/sensitive_finder_engine
  LIBS sensitive_finder_engine LABELS "sensitive_finder_engine;sanitize;tsan")

# Benchmark: masking log lines with the finder and masker against RE2::GlobalReplace per rule,
# and the 1 MiB hostile-line pair; prints the ratios.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_sensitive_finder_engine bench/sensitive_finder_engine/mask_bench.cpp)
  target_compile_options(bench_sensitive_finder_engine PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_sensitive_finder_engine PRIVATE sensitive_finder_engine benchmark::benchmark)
endif()

# libFuzzer targets of the masking engine: on log lines, and on random record shapes (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-sensitive-finder-engine). The library is instrumented at the end of configuration.
function(sensitive_finder_engine_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base rtype sensitive_finder_engine)
    if(TARGET ${lib})
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
  add_executable(fuzz_sensitive_finder_engine ${CMAKE_SOURCE_DIR}/fuzz/sensitive_finder_engine/mask_fuzz.cpp)
  target_compile_options(fuzz_sensitive_finder_engine PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_sensitive_finder_engine PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_sensitive_finder_engine PRIVATE sensitive_finder_engine)
  # Field-annotation masking of random record shapes: no marked text may survive.
  add_executable(fuzz_mask_pack ${CMAKE_SOURCE_DIR}/fuzz/sensitive_finder_engine/mask_pack_fuzz.cpp)
  target_compile_options(fuzz_mask_pack PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_mask_pack PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_mask_pack PRIVATE sensitive_finder_engine)
endfunction()
cmake_language(DEFER CALL sensitive_finder_engine_fuzz_targets)
