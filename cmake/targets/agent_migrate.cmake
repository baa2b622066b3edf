# The agent's whole-task migrations (migrator/agent/agent_migrate_test.cpp) run in migrator_test
# and start the source peers of testing/s3rver (s3rver, nginx): link their starter once every
# file is read (s3_peers is defined by a file included after this one).
function(zelm_agent_migrate_links)
  if(TARGET migrator_test AND TARGET s3_peers)
    target_link_libraries(migrator_test PRIVATE s3_peers)
  endif()
endfunction()
cmake_language(DEFER CALL zelm_agent_migrate_links)
