# The service logger (lib/platform/logs) reports its throughput, queue-full and liveness metrics
# through the legacy metrics client; its tests read them back from the fake metrics agent.
target_link_libraries(platform PUBLIC metrics)
if(TARGET platform_test)
  target_link_libraries(platform_test PRIVATE fake_metrics_agent_harness)
endif()
# In mask mode 1 the formatting utilities mask arguments through the masking engine.
target_link_libraries(platform PUBLIC sensitive_finder_engine)
