# The JSON codec over its kernels (brisa_kernels.cmake):
#   brisa        entry points, configuration, decoder front end, errors, caches, resolver and
#                the non-generating decoder; the kernel directories stay in brisa_native
#   brisa_test   unit tests (also run by the sanitize configuration)
set(BRISA_DIRS
  lib/brisa/internal/decoder lib/brisa/internal/resolver lib/brisa/internal/caching
  lib/brisa/internal/envs lib/brisa/internal/rt lib/brisa/internal/encoder)

# lib/brisa holds the kernel directories too, so its own top level is gathered non-recursively.
file(GLOB BRISA_TOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/brisa/*.cpp)
file(GLOB BRISA_TOP_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lib/brisa/*_test.cpp)
list(FILTER BRISA_TOP_SOURCES EXCLUDE REGEX "_test\\.cpp$")
zelm_gather(BRISA_SUB_SOURCES "*.cpp" ${BRISA_DIRS} lib/brisa/ast)
list(FILTER BRISA_SUB_SOURCES EXCLUDE REGEX "_test\\.cpp$")
# The code generator and the generated typed decoder (x86-64 only, over asmjit) are part of
# the library, so that the decode entry can use them; their tests are brisa_jit_test
# (brisa_jit.cmake).
set(BRISA_JIT_DIRS lib/brisa/internal/jit lib/brisa/loader lib/brisa/internal/decoder/jitdec)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  set(BRISA_HAVE_JIT 1)
  find_package(asmjit REQUIRED)
  zelm_gather(BRISA_JIT_SOURCES "*.cpp" lib/brisa/internal/jit lib/brisa/loader)
  list(APPEND BRISA_SUB_SOURCES ${BRISA_JIT_SOURCES})
  list(FILTER BRISA_SUB_SOURCES EXCLUDE REGEX "_test\\.cpp$")
else()
  set(BRISA_HAVE_JIT 0)
  list(FILTER BRISA_SUB_SOURCES EXCLUDE REGEX "/internal/decoder/jitdec/")
  list(FILTER BRISA_SUB_SOURCES EXCLUDE REGEX "/internal/encoder/x86/")
endif()

add_library(brisa STATIC ${BRISA_TOP_SOURCES} ${BRISA_SUB_SOURCES})
target_compile_options(brisa PRIVATE ${ZELM_WARNINGS})
zelm_library_unity_build(brisa)
target_compile_definitions(brisa PUBLIC BRISA_HAVE_JIT=${BRISA_HAVE_JIT})
target_link_libraries(brisa PUBLIC brisa_native base64fast rtype base)
if(BRISA_HAVE_JIT)
  target_link_libraries(brisa PUBLIC asmjit::asmjit)
endif()

# Tests that read the conformance corpus which brisa_kernels.cmake exports (that file is read
# after this one, hence the deferred dependency).
function(brisa_corpus_dependency target)
  if(TARGET brisa_json_corpus)
    add_dependencies(${target} brisa_json_corpus)
  endif()
endfunction()
function(brisa_uses_corpus target)
  target_compile_definitions(${target} PRIVATE BRISA_CORPUS_DIR="${CMAKE_BINARY_DIR}/json_test_suite")
  # Arguments of a deferred call are expanded when it runs: bind the target's name now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL brisa_corpus_dependency [[${target}]])")
endfunction()

zelm_gather(BRISA_SUB_TESTS "*_test.cpp" ${BRISA_DIRS})
list(FILTER BRISA_SUB_TESTS EXCLUDE REGEX "/internal/decoder/jitdec/")
list(FILTER BRISA_SUB_TESTS EXCLUDE REGEX "/internal/encoder/x86/")
if(BRISA_TOP_TESTS OR BRISA_SUB_TESTS)
  add_executable(brisa_test ${BRISA_TOP_TESTS} ${BRISA_SUB_TESTS})
  target_compile_options(brisa_test PRIVATE ${ZELM_WARNINGS})
  zelm_unity_build(brisa_test)
  target_link_libraries(brisa_test PRIVATE brisa GTest::gtest GTest::gmock GTest::gtest_main)
  zelm_test_precompiled_headers(brisa_test)
  brisa_uses_corpus(brisa_test)
  # As zelm_tests does for LABELS "brisa;sanitize": the executable's name is the ctest label,
  # and the sanitizer configuration builds and runs it.
  gtest_discover_tests(brisa_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS brisa_test TIMEOUT ${ZELM_TEST_TIMEOUT})
  add_dependencies(sanitize_tests brisa_test)
  # The stream decoder, map keys, stream encoder, untyped and nesting cases again with the
  # non-generating decoder and the encoder's interpreter (the switches are read once at start).
  # Not in the TSan configuration, which does not build brisa_test.
  if(NOT ZELM_SANITIZE STREQUAL "thread")
    add_test(NAME brisa_test_interpreters COMMAND brisa_test
      "--gtest_filter=StreamDecoder*:FrontEnd*:MapKeys*:Encoder*:Nesting*:Generic*:Unmarshal*")
    set_tests_properties(brisa_test_interpreters PROPERTIES LABELS brisa_test TIMEOUT 600
      ENVIRONMENT "BRISA_USE_OPTDEC=1;BRISA_ENCODER_USE_VM=1")
  endif()
endif()

# The lazy tree's tests run in their own executable, also under TSan (concurrent readers).
zelm_tests(NAME brisa_ast_test DIRS lib/brisa/ast LIBS brisa LABELS "brisa_ast;sanitize;tsan")
if(TARGET brisa_ast_test)
  brisa_uses_corpus(brisa_ast_test)
endif()

# Unmarshal of a 10,000-entry pack document against RapidJSON's reader and simdjson on-demand.
find_package(benchmark QUIET)
find_package(simdjson QUIET)
find_path(BRISA_RAPIDJSON_INCLUDE rapidjson/reader.h)
if(benchmark_FOUND AND simdjson_FOUND AND BRISA_RAPIDJSON_INCLUDE)
  add_executable(bench_brisa_unmarshal ${CMAKE_SOURCE_DIR}/bench/brisa/unmarshal_bench.cpp)
  target_compile_options(bench_brisa_unmarshal PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_brisa_unmarshal SYSTEM PRIVATE ${BRISA_RAPIDJSON_INCLUDE})
  target_link_libraries(bench_brisa_unmarshal PRIVATE brisa simdjson::simdjson benchmark::benchmark)
endif()

# The stream decoder in 4 KiB reads against one read (linear work whatever the read size).
add_executable(bench_brisa_stream ${CMAKE_SOURCE_DIR}/bench/brisa/stream_bench.cpp)
target_compile_options(bench_brisa_stream PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_brisa_stream PRIVATE brisa)

# Peak memory of decoding a 33.5 MB pack document, generated and non-generating decoders.
add_executable(bench_brisa_decode_peak ${CMAKE_SOURCE_DIR}/bench/brisa/decode_peak.cpp)
target_compile_options(bench_brisa_decode_peak PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_brisa_decode_peak PRIVATE brisa)

# A one-element document into a reused list of 1,000,000 records against clearing the list.
add_executable(bench_brisa_reused_list ${CMAKE_SOURCE_DIR}/bench/brisa/reused_list.cpp)
target_compile_options(bench_brisa_reused_list PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_brisa_reused_list PRIVATE brisa)

# Peak memory of a deep copy of an untyped list of 10 M numbers.
add_executable(bench_brisa_any_copy_peak ${CMAKE_SOURCE_DIR}/bench/brisa/any_copy_peak.cpp)
target_compile_options(bench_brisa_any_copy_peak PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_brisa_any_copy_peak PRIVATE rtype)

# The same pack document into an untyped value: the generated generic value decoder against
# the non-generating decoder, the interpreted state machine and RapidJSON's DOM parser.
if(benchmark_FOUND AND BRISA_RAPIDJSON_INCLUDE AND BRISA_HAVE_JIT)
  add_executable(bench_brisa_any ${CMAKE_SOURCE_DIR}/bench/brisa/any_bench.cpp)
  target_compile_options(bench_brisa_any PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_brisa_any SYSTEM PRIVATE ${BRISA_RAPIDJSON_INCLUDE})
  target_link_libraries(bench_brisa_any PRIVATE brisa benchmark::benchmark)
endif()

# The same runs with the allocator and settings of the agent's executable (the figures of the
# product's case; the C library's allocator lays the values out otherwise).
if(benchmark_FOUND AND BRISA_RAPIDJSON_INCLUDE AND BRISA_HAVE_JIT AND NOT ZELM_SANITIZE)
  add_executable(bench_brisa_any_agent_alloc ${CMAKE_SOURCE_DIR}/bench/brisa/any_bench.cpp)
  target_compile_options(bench_brisa_any_agent_alloc PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_brisa_any_agent_alloc SYSTEM PRIVATE ${BRISA_RAPIDJSON_INCLUDE})
  target_link_libraries(bench_brisa_any_agent_alloc PRIVATE brisa benchmark::benchmark)
  target_compile_definitions(bench_brisa_any_agent_alloc PRIVATE
                             BENCH_ANY_ALLOCATOR="agent's allocator")
  zelm_link_agent_allocator(bench_brisa_any_agent_alloc)
endif()

# Get of a path near the end of the same pack document against simdjson on-demand at_pointer.
if(benchmark_FOUND AND simdjson_FOUND)
  add_executable(bench_brisa_get ${CMAKE_SOURCE_DIR}/bench/brisa/get_bench.cpp)
  target_compile_options(bench_brisa_get PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_brisa_get PRIVATE brisa simdjson::simdjson benchmark::benchmark)
endif()

# Marshal of the same 10,000-entry pack against RapidJSON's Writer and nlohmann-json.
find_package(nlohmann_json QUIET)
if(benchmark_FOUND AND nlohmann_json_FOUND AND BRISA_RAPIDJSON_INCLUDE)
  add_executable(bench_brisa_marshal ${CMAKE_SOURCE_DIR}/bench/brisa/marshal_bench.cpp)
  target_compile_options(bench_brisa_marshal PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_brisa_marshal SYSTEM PRIVATE ${BRISA_RAPIDJSON_INCLUDE})
  target_link_libraries(bench_brisa_marshal PRIVATE brisa nlohmann_json::nlohmann_json benchmark::benchmark)
endif()
