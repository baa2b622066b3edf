# The HTTP framework (lib/tamber): one library group for its message layer,
# codec, server engine and transports, and one test executable.
#   tamber       the framework library
#   tamber_test  its unit tests; some drive curl, gzip and python3 as peers

find_package(ZLIB REQUIRED)

zelm_library(NAME tamber DIRS lib/tamber
  DEPS base rtype utils brisa ioloom ZLIB::ZLIB)
zelm_tests(NAME tamber_test DIRS lib/tamber LIBS tamber
  LABELS "tamber;sanitize;tsan")
