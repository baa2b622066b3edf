# The HTTP framework (lib/tamber): one library group for its message layer,
# codec, server engine and transports, and one test executable.
#   tamber       the framework library
#   tamber_test  its unit tests; some drive curl, gzip and python3 as peers

find_package(ZLIB REQUIRED)
# The tag-expression language matches patterns with RE2; the validator's "phone" function
# parses numbers with libphonenumber.
find_library(TAMBER_RE2_LIB re2 REQUIRED)
find_library(TAMBER_PHONENUMBER_LIB phonenumber REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)

zelm_library(NAME tamber DIRS lib/tamber
  DEPS base rtype utils brisa ioloom sys ZLIB::ZLIB ${TAMBER_RE2_LIB} ${TAMBER_PHONENUMBER_LIB}
  OpenSSL::SSL nlohmann_json::nlohmann_json)
# The TLS tests make their certificates with the fake management service's test CA helper.
zelm_tests(NAME tamber_test DIRS lib/tamber LIBS tamber fake_zelm_harness
  LABELS "tamber;sanitize;tsan")
