# The metrics libraries' logger and the agent writer with its pool manager (lib/metrics_core).
zelm_library(NAME metrics_core DIRS lib/metrics_core DEPS base connpool)
zelm_tests(NAME metrics_core_test DIRS lib/metrics_core LIBS metrics_core
  LABELS "metrics_core;sanitize;tsan")
