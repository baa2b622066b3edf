# The transfer path's benchmark: bench_transfer (bench/transfer), the agent's side of the
# upload benchmark against the kov sink; bench/transfer/run.sh prints the ratios.
if(TARGET migrator AND EXISTS ${CMAKE_SOURCE_DIR}/bench/transfer/transfer_bench.cpp)
  add_executable(bench_transfer ${CMAKE_SOURCE_DIR}/bench/transfer/transfer_bench.cpp)
  target_compile_options(bench_transfer PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_transfer PRIVATE migrator)
endif()
