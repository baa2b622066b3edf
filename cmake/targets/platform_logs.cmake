# The service logger (lib/platform/logs) reports its throughput, queue-full and liveness metrics
# through the legacy metrics client; its tests read them back from the fake metrics agent.
target_link_libraries(platform PUBLIC metrics)
if(TARGET platform_test)
  target_link_libraries(platform_test PRIVATE fake_metrics_agent_harness)
endif()
# In mask mode 1 the formatting utilities mask arguments through the masking engine.
target_link_libraries(platform PUBLIC sensitive_finder_engine)

# Benchmark: peak memory of mask mode on arguments that reach one large record many times.
add_executable(bench_platform_logs_mask_peak ${CMAKE_SOURCE_DIR}/bench/platform_logs/mask_mode_peak.cpp)
target_compile_options(bench_platform_logs_mask_peak PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_platform_logs_mask_peak PRIVATE platform)
