# The transfer path's benchmarks: bench_transfer (bench/transfer), the agent's side of the
# upload benchmark against the kov sink (bench/transfer/run.sh prints the ratios), and
# bench_upload_layers, the cost per object of the HTTP client, the kov client and the storage
# backends alone, and bench_mixed_tree (below).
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
# bench_mixed_tree: the small files' objects/s with a few slow multi-GiB files in their packs
# against the same tree without them, and the peak of loaded pack entries (run by scripts/bench).
if(TARGET migrator AND EXISTS ${CMAKE_SOURCE_DIR}/bench/transfer/mixed_tree_bench.cpp)
  add_executable(bench_mixed_tree ${CMAKE_SOURCE_DIR}/bench/transfer/mixed_tree_bench.cpp)
  target_compile_options(bench_mixed_tree PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_mixed_tree PRIVATE migrator)
  zelm_link_agent_allocator(bench_mixed_tree)
endif()
