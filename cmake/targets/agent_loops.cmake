# The agent's loops (migrator/agent) build sources from the S3 and HTTP backends, serve the debug
# and profiling endpoints on the HTTP server engine and the diagnostic handlers: the migrator
# library links them. They are defined by files included after this one, so the links are added
# once every file is read.
function(zelm_agent_loops_links)
  foreach(dep backend_sources tamber kadri)
    if(TARGET ${dep})
      target_link_libraries(migrator PUBLIC ${dep})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL zelm_agent_loops_links)
