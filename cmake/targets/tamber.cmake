# The HTTP framework (lib/tamber): one library group for its message layer,
# codec, server engine and transports, and one test executable.
#   tamber       the framework library
#   tamber_test  its unit tests; some drive curl, gzip and python3 as peers

find_package(ZLIB REQUIRED)
# The tag-expression language matches patterns with RE2; the validator's "phone" function
# parses numbers with libphonenumber.
find_library(TAMBER_RE2_LIB re2 REQUIRED)
find_library(TAMBER_PHONENUMBER_LIB phonenumber REQUIRED)

zelm_library(NAME tamber DIRS lib/tamber
  DEPS base rtype utils brisa ioloom ZLIB::ZLIB ${TAMBER_RE2_LIB} ${TAMBER_PHONENUMBER_LIB})
zelm_tests(NAME tamber_test DIRS lib/tamber LIBS tamber
  LABELS "tamber;sanitize;tsan")
