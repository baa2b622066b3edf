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

# libFuzzer target of the answer decoders (clang builds with -DZELM_FUZZ=ON, see
# scripts/fuzz-apm-vendor):
#   fuzz_apm_vendor_records  router, tenant-interval and producer-node answers
function(apm_vendor_fuzz_targets)
  if(NOT (ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
  endif()
  foreach(lib base apm_vendor)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(fuzz_apm_vendor_records ${CMAKE_SOURCE_DIR}/fuzz/apm_vendor/records_fuzz.cpp)
  target_compile_options(fuzz_apm_vendor_records PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_apm_vendor_records PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_apm_vendor_records PRIVATE apm_vendor)
endfunction()
cmake_language(DEFER CALL apm_vendor_fuzz_targets)
