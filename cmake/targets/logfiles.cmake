# Log files: the two-process log test spawns a small writer executable.

add_executable(logfiles_writer ${CMAKE_SOURCE_DIR}/lib/kov-corelib/logbackup/testdata/logfiles_writer.cpp)
target_compile_options(logfiles_writer PRIVATE ${ZELM_WARNINGS})
target_link_libraries(logfiles_writer PRIVATE kov_corelib)
if(TARGET kov_corelib_test)
  add_dependencies(kov_corelib_test logfiles_writer)
  target_compile_definitions(kov_corelib_test PRIVATE
    ZELM_LOGFILES_WRITER="$<TARGET_FILE:logfiles_writer>")
endif()

# bench_log_writer_stats: the stat calls and the time per line of the rotating log writer and
# the metrics log writer, against write(2) of the same lines.
add_executable(bench_log_writer_stats ${CMAKE_SOURCE_DIR}/bench/log_writers/writer_stats.cpp)
target_compile_options(bench_log_writer_stats PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_log_writer_stats PRIVATE kov_corelib metrics_core)
