# Benchmark of the struct validator (tag expressions) against hand-written checks of the same
# rules, both in one binary; prints the ratio.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_tagexpr_validate bench/tamber/validate_bench.cpp)
  target_compile_options(bench_tagexpr_validate PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_tagexpr_validate PRIVATE tamber benchmark::benchmark)
endif()
