# The legacy metrics client (lib/metrics), the SDK's start-up facade (lib/metrics/v4) and the
# version-3 remnants (lib/metrics/v3).
#   metrics_test   unit tests, the fake metrics agent's check of the datagrams, and the facade's
#                  environment cases in forked children
zelm_library(NAME metrics DIRS lib/metrics DEPS base trace utils apm_vendor metrics_core ${RE2_LIBRARY})
# The facade's version as the build records it; empty means "unknown".
set(ZELM_METRICS_V4_VERSION "" CACHE STRING "version of the metrics facade recorded in the build")
if(ZELM_METRICS_V4_VERSION)
  target_compile_definitions(metrics PRIVATE ZELM_METRICS_V4_VERSION="${ZELM_METRICS_V4_VERSION}")
endif()
zelm_tests(NAME metrics_test DIRS lib/metrics LIBS metrics LABELS "metrics;sanitize;tsan")
target_compile_definitions(metrics_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Starts testing/fake_metrics_agent/fake_metrics_agent.py from C++ tests.
add_library(fake_metrics_agent_harness STATIC
  ${CMAKE_SOURCE_DIR}/testing/fake_metrics_agent/fake_metrics_agent.cpp)
target_compile_options(fake_metrics_agent_harness PRIVATE ${ZELM_WARNINGS})
target_compile_definitions(fake_metrics_agent_harness PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(fake_metrics_agent_harness PUBLIC testing_peer)
target_link_libraries(metrics_test PRIVATE fake_metrics_agent_harness)
# The fake's own connection handling: many clients at once, closed connections let go.
if(NOT ZELM_SANITIZE)
  add_test(NAME fake_metrics_agent_test
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/fake_metrics_agent/fake_metrics_agent_test.py)
  set_tests_properties(fake_metrics_agent_test PROPERTIES LABELS "fake_metrics_agent" TIMEOUT 60)
endif()

# bench_metrics: EmitCounter on 1 and 16 threads, and batch encoding against msgpack-c.
find_package(benchmark QUIET)
find_path(MSGPACK_CXX_INCLUDE msgpack.hpp)
if(benchmark_FOUND AND MSGPACK_CXX_INCLUDE)
  add_executable(bench_metrics ${CMAKE_SOURCE_DIR}/bench/metrics/legacy_bench.cpp)
  target_compile_options(bench_metrics PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_metrics PRIVATE ${MSGPACK_CXX_INCLUDE})
  target_link_libraries(bench_metrics PRIVATE metrics benchmark::benchmark)
endif()

# The object-store core library's metric layer (lib/kov-corelib/wrappermetrics, metric) sends
# through the legacy client.
target_link_libraries(kov_corelib PUBLIC metrics)
if(TARGET kov_corelib_test)
  target_link_libraries(kov_corelib_test PRIVATE fake_metrics_agent_harness)
endif()
