# Benchmark of the struct validator (tag expressions) against hand-written checks of the same
# rules, both in one binary; prints the ratio.
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_tagexpr_validate bench/tamber/validate_bench.cpp)
  target_compile_options(bench_tagexpr_validate PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_tagexpr_validate PRIVATE tamber benchmark::benchmark)
endif()

# Benchmark of request binding (a 10-field record from query and headers) against hand-written
# lookups with std::from_chars, both in one binary; prints the ratio.
if(benchmark_FOUND)
  add_executable(bench_tamber_bind bench/tamber/bind_bench.cpp)
  target_compile_options(bench_tamber_bind PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_tamber_bind PRIVATE tamber benchmark::benchmark)
endif()
