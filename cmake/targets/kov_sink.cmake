# The kov sink server and the anchor of the upload benchmarks:
#   kov_sink_lib         testing/kov_sink: the sink store and its kov wire on the HTTP engine
#   kov_sink             the server program for scripts (prints "PORT <n>")
#   kov_sink_test        drives the sink with the kov client (label "kov_sink")
#   kov_sink_faults_test the sink's fault rules through its wire (label "kov_sink")
#   bench_curl_put_loop  bench/upload_anchor: the plain parallel libcurl PUT loop

find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

set(KOV_SINK_SOURCES
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/body_digest.cpp
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/crc64_combine.cpp
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/kov_sink.cpp
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/sink_faults.cpp
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/sink_handlers.cpp
  ${CMAKE_SOURCE_DIR}/testing/kov_sink/sink_store.cpp)
add_library(kov_sink_lib STATIC ${KOV_SINK_SOURCES})
target_compile_options(kov_sink_lib PRIVATE ${ZELM_WARNINGS})
zelm_library_unity_build(kov_sink_lib)
target_link_libraries(kov_sink_lib PUBLIC tamber sys base nlohmann_json::nlohmann_json
  OpenSSL::Crypto)

add_executable(kov_sink ${CMAKE_SOURCE_DIR}/testing/kov_sink/main/kov_sink_main.cpp)
target_compile_options(kov_sink PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_sink PRIVATE kov_sink_lib)

add_executable(kov_sink_test ${CMAKE_SOURCE_DIR}/testing/kov_sink/kov_sink_test.cpp)
target_compile_options(kov_sink_test PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_sink_test PRIVATE kov_sink_lib kov CURL::libcurl
  GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(kov_sink_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "kov_sink" TIMEOUT ${ZELM_TEST_TIMEOUT})

add_executable(kov_sink_faults_test ${CMAKE_SOURCE_DIR}/testing/kov_sink/sink_faults_test.cpp)
target_compile_options(kov_sink_faults_test PRIVATE ${ZELM_WARNINGS})
target_link_libraries(kov_sink_faults_test PRIVATE kov_sink_lib CURL::libcurl
  GTest::gtest GTest::gtest_main)
gtest_discover_tests(kov_sink_faults_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS "kov_sink" TIMEOUT 60)

# Not a Google Benchmark: bench/upload_anchor/run.sh drives it (see its README).
add_executable(bench_curl_put_loop ${CMAKE_SOURCE_DIR}/bench/upload_anchor/curl_put_loop.cpp)
target_compile_options(bench_curl_put_loop PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_curl_put_loop PRIVATE CURL::libcurl Threads::Threads)

# The sanitizer configurations build and run the sink's tests as well.
add_dependencies(sanitize_tests kov_sink_test kov_sink_faults_test)
add_dependencies(tsan_tests kov_sink_test kov_sink_faults_test)
