# The tracing interface (its own library group), the benchmark of the metering reader chain
# and the benchmark of log lines.
zelm_library(NAME quorvtracer DIRS lib/quorvtracer DEPS base trace)
# Not under TSan: its tests start no thread (scripts/test says which executables TSan runs).
zelm_tests(NAME quorvtracer_test DIRS lib/quorvtracer LIBS quorvtracer
  LABELS "quorvtracer;sanitize")

find_package(benchmark REQUIRED)
add_executable(bench_reader ${CMAKE_SOURCE_DIR}/bench/reader/reader_chain_bench.cpp)
target_compile_options(bench_reader PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_reader PRIVATE common benchmark::benchmark)
# One log line through the logger and the rotating log file, against snprintf and write(2).
add_executable(bench_log_lines ${CMAKE_SOURCE_DIR}/bench/trace/log_lines_bench.cpp)
target_compile_options(bench_log_lines PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_log_lines PRIVATE trace kov_corelib benchmark::benchmark)
