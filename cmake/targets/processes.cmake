# The agent and watchdog processes driven through the real executable (start, stop, kill -9,
# SIGTERM) with HOME in a temporary directory.
if(TARGET zelm-agent AND NOT ZELM_SANITIZE)
  add_test(NAME zelm_processes
    COMMAND bash ${CMAKE_SOURCE_DIR}/testing/processes/processes_test.sh $<TARGET_FILE:zelm-agent>)
  set_tests_properties(zelm_processes PROPERTIES LABELS "e2e;processes" TIMEOUT 240)
endif()

# The cleanup helper of the shell tests and benchmarks signals only children it may signal.
add_test(NAME own_children
  COMMAND bash ${CMAKE_SOURCE_DIR}/testing/processes/own_children_test.sh)
set_tests_properties(own_children PROPERTIES LABELS "processes")

# Cleanups holding the pid of a job that ended leave the process that took that pid alone.
add_test(NAME stale_pids
  COMMAND bash ${CMAKE_SOURCE_DIR}/testing/processes/stale_pids_test.sh)
set_tests_properties(stale_pids PROPERTIES LABELS "processes" SKIP_RETURN_CODE 77 TIMEOUT 120)
