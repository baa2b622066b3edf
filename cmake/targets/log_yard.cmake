# Log shipping to the host's log agent (lib/log_yard/wexsdk): the Msg/MsgBatch codec of
# msg.proto and the per-task sender over a sequenced-packet socket.
#   log_yard_test  codec vectors and faults; the sender against testing/fake_log_agent, its
#                  counter against testing/fake_metrics_agent
zelm_library(NAME log_yard DIRS lib/log_yard DEPS base common metrics)
zelm_tests(NAME log_yard_test DIRS lib/log_yard LIBS log_yard testing_peer fake_metrics_agent_harness
  LABELS "log_yard;sanitize;tsan")
target_compile_definitions(log_yard_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# Benchmark: the two tag passes at 20,000 and 50,000 tags; prints their time ratios (linear).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_log_yard_tags bench/log_shipping/tags_bench.cpp)
  target_compile_options(bench_log_yard_tags PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_log_yard_tags PRIVATE log_yard benchmark::benchmark)
endif()
