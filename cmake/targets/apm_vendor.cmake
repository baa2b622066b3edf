# The monitoring environment: environment tags, the vendor provider and the configuration
# service client (lib/apm_vendor_interface, lib/apm_vendor_quorv).
#   apm_vendor_test   unit tests, the configuration service client against a fake router
find_library(RE2_LIBRARY re2 REQUIRED)
find_package(nlohmann_json REQUIRED)
zelm_library(NAME apm_vendor DIRS lib/apm_vendor_interface lib/apm_vendor_quorv
  DEPS base platform sys ${RE2_LIBRARY} nlohmann_json::nlohmann_json)
zelm_tests(NAME apm_vendor_test DIRS lib/apm_vendor_interface lib/apm_vendor_quorv
  LIBS apm_vendor testing_peer LABELS "apm_vendor;sanitize;tsan")
target_compile_definitions(apm_vendor_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
