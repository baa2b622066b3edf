# End-to-end scenarios of the S3 and HTTP sources and of faults at the target store
# (testing/e2e, label "e2e"), each through the real executable and both processes:
#   e2e_s3_source   s3rver (nested prefixes, one multipart object) into the kov sink
#   e2e_http_list   an HTTP key list served by nginx into the kov sink
#   e2e_faults      503s, throttling, resets and wrong CRC-64s injected at the kov sink
# They rely on the kov sink's fault rules (testing/kov_sink/sink_faults.cpp).

# zelm-agent, kov_sink and manage_peer_py are defined by files included after this one.
function(zelm_e2e_source_tests)
  if(NOT TARGET zelm-agent OR ZELM_SANITIZE OR NOT TARGET kov_sink OR NOT TARGET manage_peer_py)
    return()
  endif()
  add_custom_target(e2e_source_peers ALL)
  add_dependencies(e2e_source_peers zelm-agent kov_sink manage_peer_py)
  foreach(scenario s3_source http_list faults)
    add_test(NAME e2e_${scenario}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/e2e/test_${scenario}.py
              ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_${scenario} PROPERTIES LABELS "e2e" TIMEOUT 90)
  endforeach()
endfunction()
cmake_language(DEFER CALL zelm_e2e_source_tests)
