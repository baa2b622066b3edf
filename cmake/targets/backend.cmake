# The storage backends owned here and their tests and benchmark:
#   backend             the storage abstraction (backend/vfs), the latency statistics and wrapper
#                       (backend/metrics), the kov backend (backend/kov), the local file-system
#                       backend (backend/local)
#   backend_test        their unit tests; the kov backend's against the fake kov store
#   bench_backend_list  Google Benchmark: a 100,000-file local listing against find -printf
#   bench_backend_read  Google Benchmark: 4 KiB files read as an upload reads them through the
#                       local backend, against open/pread/close

zelm_library(NAME backend
  DIRS backend/vfs backend/metrics backend/kov backend/local
  DEPS base trace common sys kov kov_corelib config)
zelm_tests(NAME backend_test
  DIRS backend/vfs backend/metrics backend/kov backend/local
  LIBS backend fake_kov_harness LABELS "backend;sanitize;tsan")

find_package(benchmark QUIET)
if(benchmark_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/bench/backend/list_bench.cpp)
  add_executable(bench_backend_list ${CMAKE_SOURCE_DIR}/bench/backend/list_bench.cpp)
  target_compile_options(bench_backend_list PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_backend_list PRIVATE backend benchmark::benchmark)
endif()
if(benchmark_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/bench/backend/read_bench.cpp)
  add_executable(bench_backend_read ${CMAKE_SOURCE_DIR}/bench/backend/read_bench.cpp)
  target_compile_options(bench_backend_read PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_backend_read PRIVATE backend common benchmark::benchmark)
endif()

# bench_backend_list_trail_peak: one step of the engine's listing trail over a page of 1,000,000
# local entries (keys given by value): peak memory, time, and what the trail holds afterwards.
add_executable(bench_backend_list_trail_peak ${CMAKE_SOURCE_DIR}/bench/backend/list_trail_peak.cpp)
target_compile_options(bench_backend_list_trail_peak PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_backend_list_trail_peak PRIVATE backend)
