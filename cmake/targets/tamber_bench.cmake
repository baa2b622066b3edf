# Benchmark of the HTTP/1 request head reader against libhttp-parser
# (Debian libhttp-parser-dev), both in one binary; prints the ratio.
find_package(benchmark QUIET)
find_library(TAMBER_HTTP_PARSER_LIB http_parser)
find_path(TAMBER_HTTP_PARSER_INCLUDE http_parser.h)
if(benchmark_FOUND AND TAMBER_HTTP_PARSER_LIB AND TAMBER_HTTP_PARSER_INCLUDE)
  add_executable(bench_tamber_http1_head bench/tamber/http1_head_bench.cpp)
  target_compile_options(bench_tamber_http1_head PRIVATE ${ZELM_WARNINGS})
  target_include_directories(bench_tamber_http1_head PRIVATE ${TAMBER_HTTP_PARSER_INCLUDE})
  target_link_libraries(bench_tamber_http1_head PRIVATE tamber ${TAMBER_HTTP_PARSER_LIB}
    benchmark::benchmark)
endif()
