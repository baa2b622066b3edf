# The listing benchmark: bench_listing (bench/listing), run by bench/listing/list_bench.sh,
# which prints the ratio against find.
if(TARGET migrator AND EXISTS ${CMAKE_SOURCE_DIR}/bench/listing/list_bench.cpp)
  add_executable(bench_listing ${CMAKE_SOURCE_DIR}/bench/listing/list_bench.cpp)
  target_compile_options(bench_listing PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_listing PRIVATE migrator)
endif()
