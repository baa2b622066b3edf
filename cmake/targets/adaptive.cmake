# The adaptive concurrency controllers (pkg/adaptive): settings, the snapshot collector, the
# decision chain with its guards and the backoff effect tracker.
#   adaptive        the library
#   adaptive_test   their table tests on a fake clock (label "adaptive")
zelm_library(NAME adaptive DIRS pkg/adaptive DEPS base)
zelm_tests(NAME adaptive_test DIRS pkg/adaptive LIBS adaptive LABELS "adaptive;sanitize;tsan")
