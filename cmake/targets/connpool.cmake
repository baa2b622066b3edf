# The connection pool of the metrics agent writer (lib/connpool).
zelm_library(NAME connpool DIRS lib/connpool DEPS base)
zelm_tests(NAME connpool_test DIRS lib/connpool LIBS connpool LABELS "connpool;sanitize;tsan")
