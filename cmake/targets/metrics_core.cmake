# The metrics SDK (lib/metrics_core): configuration, the per-tenant configuration manager, the
# SDK and its clients, metric definitions, fields, values and reservoirs; the metrics
# libraries' logger and the agent writer with its pool manager.
#   metrics_core_test   unit tests (environment cases run in forked children)
#   bench_metrics_sdk   reservoir merges on 1 and 16 threads, and insertion against a sorted vector
#   bench_metrics_collectors  series lookup and insertion against std::unordered_map
zelm_library(NAME metrics_core DIRS lib/metrics_core DEPS base utils connpool metrics_codec apm_vendor)
zelm_tests(NAME metrics_core_test DIRS lib/metrics_core LIBS metrics_core
  LABELS "metrics_core;sanitize;tsan")

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_metrics_sdk ${CMAKE_SOURCE_DIR}/bench/metrics_sdk/sdk_bench.cpp)
  target_compile_options(bench_metrics_sdk PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_metrics_sdk PRIVATE metrics_core benchmark::benchmark)
endif()

# The packing test reads what the fake metrics agent received and decodes it with the codec's
# independent Python decoder.
target_compile_definitions(metrics_core_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(metrics_core_test PRIVATE fake_metrics_agent_harness)

# bench_metrics_collectors: series lookup and insertion, k-d tree and map collectors against a
# std::unordered_map keyed by the joined tag text, at 10^3, 10^5 and 10^6 series.
if(benchmark_FOUND)
  add_executable(bench_metrics_collectors ${CMAKE_SOURCE_DIR}/bench/metrics_sdk/collector_bench.cpp)
  target_compile_options(bench_metrics_collectors PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_metrics_collectors PRIVATE metrics_core benchmark::benchmark)
endif()
