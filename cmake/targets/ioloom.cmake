# The event poller (lib/ioloom): link buffers, pollers, connections and the
# event loop, as one library group with one test executable.
#   ioloom       the poller library
#   ioloom_test  its unit tests (also run under the sanitizer configurations)

zelm_library(NAME ioloom DIRS lib/ioloom DEPS base utils)
zelm_tests(NAME ioloom_test DIRS lib/ioloom LIBS ioloom
  LABELS "ioloom;sanitize;tsan")
