# Log files: the two-process log test spawns a small writer executable.

add_executable(logfiles_writer ${CMAKE_SOURCE_DIR}/lib/kov-corelib/logbackup/testdata/logfiles_writer.cpp)
target_compile_options(logfiles_writer PRIVATE ${ZELM_WARNINGS})
target_link_libraries(logfiles_writer PRIVATE kov_corelib)
if(TARGET kov_corelib_test)
  add_dependencies(kov_corelib_test logfiles_writer)
  target_compile_definitions(kov_corelib_test PRIVATE
    ZELM_LOGFILES_WRITER="$<TARGET_FILE:logfiles_writer>")
endif()
