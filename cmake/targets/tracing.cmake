# The tracing interface (its own library group) and the benchmark of the
# metering reader chain.
zelm_library(NAME quorvtracer DIRS lib/quorvtracer DEPS base trace)
zelm_tests(NAME quorvtracer_test DIRS lib/quorvtracer LIBS quorvtracer
  LABELS "quorvtracer;sanitize;tsan")

find_package(benchmark REQUIRED)
add_executable(bench_reader ${CMAKE_SOURCE_DIR}/bench/reader/reader_chain_bench.cpp)
target_compile_options(bench_reader PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_reader PRIVATE common benchmark::benchmark)
