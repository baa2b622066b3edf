# The agent: its command layer (cmd, with the zelm-agent executable), the
# configuration (config), the migration engine's group (migrator), the
# key-value SDK helpers (lib/plindra/sdk) and the fake management service.

find_package(yaml-cpp REQUIRED)
find_package(OpenSSL REQUIRED)
find_library(ZELM_ISAL NAMES isal REQUIRED)

# lib/sys joins the top-level `sys` group; its CRC-64 wrapper needs ISA-L.
get_target_property(ZELM_SYS_KIND sys TYPE)
if(ZELM_SYS_KIND STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(sys INTERFACE ${ZELM_ISAL})
else()
  target_link_libraries(sys PUBLIC ${ZELM_ISAL})
endif()

zelm_library(NAME plindra_sdk DIRS lib/plindra/sdk DEPS base trace)
zelm_library(NAME config DIRS config DEPS base trace common sys yaml-cpp)
zelm_library(NAME migrator DIRS migrator DEPS base trace common config sys kov_corelib OpenSSL::Crypto)

# cmd/ without cmd/main, which holds the entry point of the executable.
zelm_gather(ZELM_CMD_SRCS "*.cpp" cmd)
list(FILTER ZELM_CMD_SRCS EXCLUDE REGEX "_test\\.cpp$")
list(FILTER ZELM_CMD_SRCS EXCLUDE REGEX "/cmd/main/")
add_library(cmd STATIC ${ZELM_CMD_SRCS})
target_compile_options(cmd PRIVATE ${ZELM_WARNINGS})
target_link_libraries(cmd PUBLIC base trace common sys config migrator plindra_sdk)

# Build variables of the executable: -DZELM_GIT_SHA=... -DZELM_BUILD_TIME=...
set(ZELM_GIT_SHA "" CACHE STRING "source revision shown by build_version")
set(ZELM_BUILD_TIME "" CACHE STRING "build time shown by build_version (YYYY-MM-DD_hh:mm:ss)")
zelm_gather(ZELM_MAIN_SRCS "*.cpp" cmd/main)
list(FILTER ZELM_MAIN_SRCS EXCLUDE REGEX "_test\\.cpp$")
add_executable(zelm-agent ${ZELM_MAIN_SRCS})
target_compile_options(zelm-agent PRIVATE ${ZELM_WARNINGS})
target_compile_definitions(zelm-agent PRIVATE
  ZELM_GIT_SHA="${ZELM_GIT_SHA}" ZELM_BUILD_TIME="${ZELM_BUILD_TIME}")
target_link_libraries(zelm-agent PRIVATE cmd)

zelm_tests(NAME plindra_sdk_test DIRS lib/plindra/sdk LIBS plindra_sdk LABELS "plindra_sdk;sanitize;tsan")
zelm_tests(NAME config_test DIRS config LIBS config LABELS "config;sanitize;tsan")
# The fake management service and its C++ harness (testing/fake_zelm).
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
add_library(fake_zelm_harness STATIC ${CMAKE_SOURCE_DIR}/testing/fake_zelm/fake_zelm.cpp)
target_compile_options(fake_zelm_harness PRIVATE ${ZELM_WARNINGS})
target_compile_definitions(fake_zelm_harness PUBLIC
  FAKE_ZELM_SCRIPT="${CMAKE_SOURCE_DIR}/testing/fake_zelm/fake_zelm.py")
target_link_libraries(fake_zelm_harness PUBLIC CURL::libcurl nlohmann_json::nlohmann_json)

zelm_tests(NAME migrator_test DIRS migrator LIBS migrator fake_zelm_harness LABELS "migrator;sanitize;tsan")
zelm_tests(NAME cmd_test DIRS cmd LIBS cmd LABELS "cmd;sanitize")
if(TARGET cmd_test)
  # The command-line tests run the built executable and check CRCs with python3-crcmod.
  add_dependencies(cmd_test zelm-agent)
  target_compile_definitions(cmd_test PRIVATE ZELM_AGENT_BIN="$<TARGET_FILE:zelm-agent>")
endif()
