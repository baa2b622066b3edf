# The kov client core and what its tests and benchmarks need beyond the library groups:
#   kov             the client library (lib/kov) over the HTTP layer of lib/sys/http
#   kov_test        its unit tests, several against the fake store (label "kov")
#   fake_kov_harness  starts and drives testing/fake_kov/fake_kov.py from C++ tests
#   bench_kov       Google Benchmark: signed PUTs against a plain libcurl loop, signatures/s

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

# The HTTP layer of lib/sys needs libcurl and OpenSSL.
target_link_libraries(sys PUBLIC CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)

add_library(fake_kov_harness STATIC ${CMAKE_SOURCE_DIR}/testing/fake_kov/fake_kov_server.cpp)
target_compile_options(fake_kov_harness PRIVATE ${ZELM_WARNINGS})
target_compile_definitions(fake_kov_harness PUBLIC
  FAKE_KOV_SCRIPT="${CMAKE_SOURCE_DIR}/testing/fake_kov/fake_kov.py"
  KOV4_SIGN_SCRIPT="${CMAKE_SOURCE_DIR}/testing/fake_kov/kov4_sign.py")
target_link_libraries(fake_kov_harness PUBLIC testing_peer base CURL::libcurl nlohmann_json::nlohmann_json)
if(TARGET sys_test)
  target_link_libraries(sys_test PRIVATE fake_kov_harness)
endif()

zelm_library(NAME kov DIRS lib/kov
  DEPS base trace sys brisa nlohmann_json::nlohmann_json OpenSSL::Crypto)
zelm_tests(NAME kov_test DIRS lib/kov LIBS kov fake_kov_harness LABELS "kov;sanitize;tsan")

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_kov ${CMAKE_SOURCE_DIR}/bench/kov/kov_bench.cpp)
  target_compile_options(bench_kov PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_kov PRIVATE kov fake_kov_harness benchmark::benchmark)
endif()

# bench_kov_ops: CRC-64 against a slicing-by-8 table, a 256 MiB multipart upload against curl -T
# to the fake store in sink mode (ratios printed).
if(benchmark_FOUND)
  add_executable(bench_kov_ops ${CMAKE_SOURCE_DIR}/bench/kov/kov_ops_bench.cpp)
  target_compile_options(bench_kov_ops PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_kov_ops PRIVATE kov fake_kov_harness benchmark::benchmark)
endif()

# bench_kov_list_page_peak: the listing rule's peak memory on one page of 1,000,000 keys (a
# ratio to the keys' own bytes).
add_executable(bench_kov_list_page_peak ${CMAKE_SOURCE_DIR}/bench/kov/list_page_peak.cpp)
target_compile_options(bench_kov_list_page_peak PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_kov_list_page_peak PRIVATE kov)

# bench_kov_answers: the peak memory of every call that reads a JSON answer, fed a 60 MB hostile
# answer and the largest real list of its kind by the fake store, then of listing pages whose
# entries carry many tiny user-metadata pairs (a table, and ratio lines).
add_executable(bench_kov_answers ${CMAKE_SOURCE_DIR}/bench/kov/answer_memory_bench.cpp)
target_compile_options(bench_kov_answers PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_kov_answers PRIVATE kov fake_kov_harness)

# The answer readers' fuzz target (clang builds with -DZELM_FUZZ=ON, see scripts/fuzz-cobble): the
# listing page and list entry reader and the budget pass of whole documents, over the base library.
if(ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_kov_list_page ${CMAKE_SOURCE_DIR}/fuzz/kov/list_page_fuzz.cpp
                                    ${CMAKE_SOURCE_DIR}/lib/kov/list_page.cpp
                                    ${CMAKE_SOURCE_DIR}/lib/kov/json_error.cpp
                                    ${CMAKE_SOURCE_DIR}/lib/kov/json_budget.cpp)
  target_include_directories(fuzz_kov_list_page PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_kov_list_page PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_kov_list_page PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_kov_list_page PRIVATE base nlohmann_json::nlohmann_json)
endif()

# kov_resume_upload: one resumable upload per run, killed and run again by kov_test.
add_executable(kov_resume_upload ${CMAKE_SOURCE_DIR}/testing/fake_kov/resume_upload_main.cpp)
target_compile_options(kov_resume_upload PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_resume_upload PRIVATE kov)
add_dependencies(kov_test kov_resume_upload)
target_compile_definitions(kov_test PRIVATE
  KOV_RESUME_UPLOAD_BIN="$<TARGET_FILE:kov_resume_upload>")

# kov_download_file: one resumable download per run, several at once to one target by kov_test.
add_executable(kov_download_file ${CMAKE_SOURCE_DIR}/testing/fake_kov/download_file_main.cpp)
target_compile_options(kov_download_file PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_download_file PRIVATE kov)
add_dependencies(kov_test kov_download_file)
target_compile_definitions(kov_test PRIVATE
  KOV_DOWNLOAD_FILE_BIN="$<TARGET_FILE:kov_download_file>")

# bench_kov_resumable: UploadFile of 1 GiB into the kov sink against curl -T of the same file
# (ratio printed), and the rewrite of a 10000-part upload checkpoint.
if(benchmark_FOUND)
  add_executable(bench_kov_resumable ${CMAKE_SOURCE_DIR}/bench/kov/resumable_bench.cpp)
  target_compile_options(bench_kov_resumable PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_kov_resumable PRIVATE kov kov_sink_lib benchmark::benchmark)
endif()

# The checkpoint decoder of the resumable transfers on its own (the records, their JSON, the fit
# tests and the file routines), for its fuzz target and for kov_checkpoint_replay, which runs
# the fuzz target's function over its seeds in every configuration (ctest kov_checkpoint_seeds).
set(KOV_CHECKPOINT_SOURCES
  ${CMAKE_SOURCE_DIR}/lib/kov/transfer_checkpoint.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/transfer_common.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/crc.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/error.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/body.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/request.cpp
  ${CMAKE_SOURCE_DIR}/lib/kov/escape.cpp)
if(ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # The instrumented checkpoint sources, compiled once for both targets.
  add_library(kov_checkpoint_fuzz_objects OBJECT ${KOV_CHECKPOINT_SOURCES})
  target_include_directories(kov_checkpoint_fuzz_objects PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(kov_checkpoint_fuzz_objects PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_libraries(kov_checkpoint_fuzz_objects PUBLIC base brisa sys
                        nlohmann_json::nlohmann_json OpenSSL::Crypto)
  add_executable(fuzz_kov_checkpoint ${CMAKE_SOURCE_DIR}/fuzz/kov/checkpoint_fuzz.cpp)
  target_include_directories(fuzz_kov_checkpoint PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_kov_checkpoint PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_kov_checkpoint PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_kov_checkpoint PRIVATE kov_checkpoint_fuzz_objects)
  # The chunk reader of ranged downloads: the peer's data, trailer lines and CRC-64 trailer.
  add_executable(fuzz_kov_chunk ${CMAKE_SOURCE_DIR}/fuzz/kov/chunk_fuzz.cpp
                                ${CMAKE_SOURCE_DIR}/lib/kov/chunk.cpp)
  target_include_directories(fuzz_kov_chunk PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_kov_chunk PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_kov_chunk PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_kov_chunk PRIVATE kov_checkpoint_fuzz_objects)
endif()
# The replay of the seeds, in the release and ASan+UBSan configurations (the fuzz build too: its
# ASan tests run it); not under TSan, as the replay runs on one thread. The checkpoint code comes
# from the kov library, which these configurations build for its tests anyway.
add_executable(kov_checkpoint_replay ${CMAKE_SOURCE_DIR}/fuzz/kov/checkpoint_fuzz.cpp
                                     ${CMAKE_SOURCE_DIR}/fuzz/kov/replay_main.cpp)
target_compile_options(kov_checkpoint_replay PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_checkpoint_replay PRIVATE kov)
zelm_seed_replay(NAME kov_checkpoint_seeds EXE kov_checkpoint_replay
  SEEDS ${CMAKE_SOURCE_DIR}/fuzz/kov/checkpoint_seeds LABEL kov)
