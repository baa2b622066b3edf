# End-to-end scenarios through the real executable and both processes (testing/e2e), label
# "e2e", each running testing/e2e/harness.py with this build directory:
#   e2e_local_tree  a 10,000-file local tree
#   e2e_blackout    a heartbeat blackout mid-transfer, then recovery
#   e2e_kill9       kill -9 of the agent mid-pack; the watchdog restarts it
#   e2e_s3_source   s3rver (nested prefixes, one multipart object) into the kov sink
#   e2e_hdfs_source the fake HDFS cluster (paged listings, one corrupt DataNode) into the kov sink
#   e2e_hdfs_kerberos the Kerberos-protected fake HDFS cluster (keytab login, SASL privacy) into
#                   the kov sink; a stale keytab, an unknown principal and no KDC fail their tasks
#   e2e_http_list   an HTTP key list served by nginx into the kov sink
#   e2e_faults      503s, throttling, resets and wrong CRC-64s injected at the kov sink
#   e2e_time_filter a time window over files in old and recently touched directories
#   e2e_nul_keys    key-list keys with a NUL byte, or absolute without a base path
#   e2e_bad_entries unreadable and unsearchable entries, a symlink cycle, a path past PATH_MAX
#   e2e_symlinks_outside  "Follow" and "Link" over links leading in and out of the tree
#   e2e_refused_report   the service refuses one pack report: it goes again, nothing is lost
#   e2e_target_not_found 404s of the target (a missing bucket) fail objects, never skip them
#   e2e_short_source     a file truncated mid-multipart fails, nothing truncated is stored
#   e2e_grown_source     a file grown mid-multipart fails, nothing cut short is stored
#   e2e_rewritten_source a file rewritten in place mid-upload fails, nothing mixed is stored;
#                   later "Never" and "Mtime" passes store its current bytes
#   e2e_http_source_change  HTTP sources that stamp each answer's Last-Modified (every object
#                   migrates) or rewrite a file within a second mid-read (nothing stored mixed)
#   e2e_http_no_etag  HTTP sources without ETag: one stamping each answer's Last-Modified (every
#                   object migrates), one whose files are rewritten at their length mid-read
#                   while their modification time moves (nothing stored mixed)
#   e2e_resume_gone_marker  local and HDFS listings resumed after a deleted name go on after it
#   e2e_hdfs_failover    both NameNodes standby for 8 s mid-migration: nothing fails
#   e2e_hdfs_ticket_renewal  a Kerberos HDFS migration of about 90 s on 60 s tickets
#   e2e_hdfs_data_protection  a Kerberos HDFS source whose DataNodes take only SASL with the
#                   privacy layer (dfs.data.transfer.protection "privacy")
#   e2e_hdfs_listing_order  a NameNode listing in its own order (names as signed bytes, UTF-8
#                   names first), two entries a page: every file and directory migrates
#   e2e_hdfs_whole_packets  DataNodes wrapping each 128 KiB packet whole, at integrity and at
#                   privacy: every file migrates
#   e2e_failed_save      a failed pack save and a failed prepare end the task, no hang
#   e2e_zero_threshold   BigFileThreshold 0: empty objects in one request, nothing fails
#   e2e_unpack_roundtrip a saved pack through `zelm-agent unpack` into a key list, migrated again
#   agent_bench_smoke  the whole-agent benchmark (bench/agent) on 200 files and 8 MiB
#   e2e_adaptive    adaptive mode: 503 SlowDown answers shrink the pool, it grows again after
#   e2e_cpu_profile a CPU profile of the agent mid-migration, read by google-pprof
#   e2e_metrics     retries counted through the legacy metrics client reach a fake metrics
#                   agent with the start-up tags; a stalled agent never slows the migration
#   e2e_stop_start  stop, then start at once, with a debug host that does not resolve: a new
#                   agent runs
#   e2e_stop_frozen  the agent held stopped (SIGSTOP) for 13 to 28 s while stop runs: stop exits
#                   0 only when nothing of that home runs, else 1 naming what runs; nothing
#                   restarts anything once the stop was asked; a SIGTERM to the agent while the
#                   watchdog is held stopped ends both, nothing is started again
#   e2e_stop_after_start  start, then stop once start returned but before the agent holds its
#                   lock (held there by strace): stop exits 0 and the agent ends without serving
#                   or starting a watchdog (skipped without strace)
#   e2e_log_backup_link  the current log hard-linked by a backup, or a planted hard link at its
#                   name, then stop and start: the new lines are logged, the other names keep
#                   their bytes
#   e2e_control_flood  both control sockets held full of idle connections: stop ends both
#                   processes or exits non-zero naming the one it did not reach
#   e2e_diag_flood  thousands of idle connections to the debug and profiling servers: threads
#                   and memory bounded, /health and stop still answer
#   e2e_log_shipping_utf8  a service name that is not UTF-8: every shipped packet still decodes
#   e2e_hostile_listing a kov source whose listing tokens go round, whose KeyCount lies or that
#                   answers one page under new tokens: the tasks fail with the reason after
#                   a few listing requests
#   e2e_unordered_listing  kov sources listing in an order that is not byte order, and empty
#                   token pages: every key by tokens (kov_check agrees), a clear failure by
#                   key markers
#   e2e_log_shipping  inside the container platform, a stalled log agent costs dropped records,
#                     not migration time; a missing one, one dial a second and no spinning
# The build directory must hold zelm-agent, kov_sink and the python peer of the management
# records: e2e_peers builds all three (part of "all", so a plain build is ready for ctest).

# kov_sink and manage_peer_py are defined by files included after this one.
function(zelm_e2e_tests)
  if(NOT TARGET zelm-agent OR ZELM_SANITIZE OR NOT TARGET kov_sink OR NOT TARGET manage_peer_py)
    return()
  endif()
  add_custom_target(e2e_peers ALL)
  add_dependencies(e2e_peers zelm-agent kov_sink manage_peer_py)
  if(TARGET hdfs_peer_py)
    add_dependencies(e2e_peers hdfs_peer_py)
  endif()
  set(ZELM_E2E_SCENARIOS local_tree blackout kill9 stop_start s3_source http_list faults time_filter nul_keys
                   bad_entries symlinks_outside refused_report target_not_found short_source
                   failed_save zero_threshold cpu_profile unpack_roundtrip adaptive metrics
                   log_shipping hdfs_source hdfs_kerberos diag_flood
                   log_shipping_utf8 grown_source rewritten_source resume_gone_marker
                   hdfs_failover hdfs_ticket_renewal hostile_listing hdfs_data_protection
                   control_flood stop_frozen stop_after_start log_backup_link hdfs_listing_order hdfs_whole_packets
                   http_source_change http_no_etag unordered_listing)
  foreach(scenario IN LISTS ZELM_E2E_SCENARIOS)
    add_test(NAME e2e_${scenario}
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/e2e/test_${scenario}.py
              ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_${scenario} PROPERTIES LABELS "e2e" TIMEOUT 120)
  endforeach()
  # Skipped (77) where no private mount namespace can be made.
  set_tests_properties(e2e_metrics PROPERTIES SKIP_RETURN_CODE 77)
  # Skipped (77) without strace.
  set_tests_properties(e2e_stop_after_start PROPERTIES SKIP_RETURN_CODE 77)
  # The HDFS scenarios start a fake cluster (and a KDC) before the agent: a wider outer bound.
  set_tests_properties(e2e_hdfs_source e2e_hdfs_kerberos e2e_resume_gone_marker
                       e2e_hdfs_failover e2e_hdfs_ticket_renewal e2e_hdfs_listing_order
                       e2e_hdfs_whole_packets PROPERTIES TIMEOUT 240)
  # Four rounds of start and a stop of up to 25 s each.
  set_tests_properties(e2e_stop_frozen PROPERTIES TIMEOUT 240)
  # The harness prints its threads' stacks shortly before the limit (a hang says where).
  foreach(scenario IN LISTS ZELM_E2E_SCENARIOS)
    get_test_property(e2e_${scenario} TIMEOUT limit)
    set_tests_properties(e2e_${scenario} PROPERTIES ENVIRONMENT "ZELM_E2E_TIME_LIMIT=${limit}")
  endforeach()
  if(TARGET bench_curl_put_loop)
    add_dependencies(e2e_peers bench_curl_put_loop)
    add_test(NAME agent_bench_smoke
      COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/bench/agent/agent_bench.py --smoke
              --build ${CMAKE_BINARY_DIR})
    set_tests_properties(agent_bench_smoke PROPERTIES LABELS "e2e" TIMEOUT 180)
  endif()
endfunction()
cmake_language(DEFER CALL zelm_e2e_tests)

# The harness's own kept-alive admin connections, against a local server (no build products:
# once, in the plain build).
if(NOT ZELM_SANITIZE)
  add_test(NAME e2e_harness_admin
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/e2e/harness_admin_test.py)
  set_tests_properties(e2e_harness_admin PROPERTIES LABELS "e2e_harness" TIMEOUT 60)
  add_test(NAME e2e_harness_pids
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/testing/e2e/harness_pids_test.py)
  set_tests_properties(e2e_harness_pids PROPERTIES LABELS "e2e_harness" TIMEOUT 60)
endif()
