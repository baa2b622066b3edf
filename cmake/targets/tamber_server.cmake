# The HTTP server engine's standalone pieces:
#   tamber_control_server  the control API's three routes on TCP or a Unix socket
# and its end-to-end checks: the python3 robustness script and the smoke run
# of the side-by-side load comparison with nginx (bench/http_vs_nginx.sh).
add_executable(tamber_control_server bench/http/control_server.cpp)
target_compile_options(tamber_control_server PRIVATE ${ZELM_WARNINGS})
target_link_libraries(tamber_control_server PRIVATE tamber)

# UBSan checks memory through a pipe, which cannot be made while the server
# is out of descriptors: the descriptor-exhaustion scenario runs only in the
# configurations without it.
set(tamber_robust_extra)
if(ZELM_SANITIZE STREQUAL "address")
  set(tamber_robust_extra --skip-emfile)
endif()
# The sanitizers keep shadow memory and larger thread stacks: the memory bounds are wider.
# The thread sanitizer keeps several MiB of state for every thread, and clang's address
# sanitizer as much in fake stacks when it looks for the use of returned frames (its default;
# scripts/test turns it off): a crowd of never-reading peers served by handler tasks holds a
# blocked thread each.
if(ZELM_SANITIZE)
  list(APPEND tamber_robust_extra --rss-scale 8)
endif()
# Each transport's cases and scenarios in two shares that run side by side (under the
# sanitizers one run of all of them takes about a minute).
foreach(transport ioloom standard)
  foreach(shard 1 2)
    add_test(NAME tamber_http_robustness_${transport}_${shard}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/http_robustness/robust.py
              --server $<TARGET_FILE:tamber_control_server> --transport ${transport}
              --shard ${shard}/2 ${tamber_robust_extra})
    set_tests_properties(tamber_http_robustness_${transport}_${shard} PROPERTIES TIMEOUT 120
      LABELS "tamber_server;e2e")
  endforeach()
endforeach()
# The poller transport once more with handlers kept on the poller thread however long they
# run (opt-in).
foreach(shard 1 2)
  add_test(NAME tamber_http_robustness_ioloom_inline_${shard}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/http_robustness/robust.py
            --server $<TARGET_FILE:tamber_control_server> --transport ioloom --inline
            --shard ${shard}/2 ${tamber_robust_extra})
  set_tests_properties(tamber_http_robustness_ioloom_inline_${shard} PROPERTIES TIMEOUT 120
    ENVIRONMENT "TAMBER_IOLOOM_INLINE=1" LABELS "tamber_server;e2e")
endforeach()

# The request path's functions side by side where the optimised builds lay them out (see
# CMakeLists.txt), and still named by the list.
if(ZELM_HOT_LAYOUT)
  add_test(NAME tamber_hot_functions_laid_out
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-hot-layout $<TARGET_FILE:tamber_control_server>
            ${CMAKE_SOURCE_DIR}/cmake/hot_functions.txt)
  set_tests_properties(tamber_hot_functions_laid_out PROPERTIES TIMEOUT 60 LABELS "tamber_server")
endif()

add_test(NAME tamber_http_vs_nginx_smoke
  COMMAND bash ${CMAKE_SOURCE_DIR}/bench/http_vs_nginx.sh --smoke
          --server $<TARGET_FILE:tamber_control_server>)
set_tests_properties(tamber_http_vs_nginx_smoke PROPERTIES TIMEOUT 60 LABELS "tamber_server;e2e")

# The sanitizer configurations build only their test groups: the server
# joins them so that its end-to-end checks run there too.
add_dependencies(tsan_tests tamber_control_server)
add_dependencies(sanitize_tests tamber_control_server)

# scripts/bench runs every build/bench_* executable and collects its "ratio"
# lines: this wrapper runs the full comparison (its arguments are ignored).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench_http_vs_nginx
  CONTENT "#!/usr/bin/env bash\nexec bash ${CMAKE_SOURCE_DIR}/bench/http_vs_nginx.sh --server $<TARGET_FILE:tamber_control_server>\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The soak under hostile clients (slow heads, never-reading pipeliners) beside normal
# keep-alive clients: a smoke run here, the full run through scripts/bench.
add_test(NAME tamber_http_soak_smoke
  COMMAND bash ${CMAKE_SOURCE_DIR}/bench/http_soak.sh --smoke
          --server $<TARGET_FILE:tamber_control_server>)
set_tests_properties(tamber_http_soak_smoke PROPERTIES TIMEOUT 60 LABELS "tamber_server;e2e")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench_http_soak
  CONTENT "#!/usr/bin/env bash\nexec bash ${CMAKE_SOURCE_DIR}/bench/http_soak.sh --server $<TARGET_FILE:tamber_control_server>\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The peak memory of one large file upload against its size, both transports (through
# scripts/bench).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench_http_upload_memory
  CONTENT "#!/usr/bin/env bash\nexec bash ${CMAKE_SOURCE_DIR}/bench/http_upload_memory.sh --server $<TARGET_FILE:tamber_control_server>\n"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
