# The transfer path's benchmarks: bench_transfer (bench/transfer), the agent's side of the
# upload benchmark against the kov sink (bench/transfer/run.sh prints the ratios), and
# bench_upload_layers, the cost per object of the HTTP client, the kov client and the storage
# backends alone.
if(TARGET migrator AND EXISTS ${CMAKE_SOURCE_DIR}/bench/transfer/transfer_bench.cpp)
  add_executable(bench_transfer ${CMAKE_SOURCE_DIR}/bench/transfer/transfer_bench.cpp)
  target_compile_options(bench_transfer PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_transfer PRIVATE migrator)
  # It measures the agent's own code, so it allocates as the executable does.
  zelm_link_agent_allocator(bench_transfer)
endif()
if(TARGET backend AND EXISTS ${CMAKE_SOURCE_DIR}/bench/transfer/layers_bench.cpp)
  add_executable(bench_upload_layers ${CMAKE_SOURCE_DIR}/bench/transfer/layers_bench.cpp)
  target_compile_options(bench_upload_layers PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_upload_layers PRIVATE backend kov)
endif()
