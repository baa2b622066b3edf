# The client's own HTTP/1.1 response parser (lib/sys/http/wire_response.cpp) on its own:
#   fuzz_sys_http_wire    libFuzzer target (clang builds with -DZELM_FUZZ=ON, see
#                         scripts/fuzz-sys-http-wire)
#   sys_http_wire_replay  the fuzz target's function over its seeds in the release and
#                         ASan+UBSan configurations (ctest sys_http_wire_seeds); not under
#                         TSan, as the replay runs on one thread
set(SYS_HTTP_WIRE_FUZZ_SOURCES
  ${CMAKE_SOURCE_DIR}/fuzz/sys_http/wire_response_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/lib/sys/http/wire_response.cpp)
if(ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_sys_http_wire ${SYS_HTTP_WIRE_FUZZ_SOURCES})
  target_include_directories(fuzz_sys_http_wire PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(fuzz_sys_http_wire PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_sys_http_wire PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_sys_http_wire PRIVATE base)
endif()
# The replay of the seeds (the fuzz build too: its ASan tests run it).
add_executable(sys_http_wire_replay ${SYS_HTTP_WIRE_FUZZ_SOURCES}
                                    ${CMAKE_SOURCE_DIR}/fuzz/kov/replay_main.cpp)
target_include_directories(sys_http_wire_replay PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(sys_http_wire_replay PRIVATE ${ZELM_WARNINGS})
target_link_libraries(sys_http_wire_replay PRIVATE base)
zelm_seed_replay(NAME sys_http_wire_seeds EXE sys_http_wire_replay
  SEEDS ${CMAKE_SOURCE_DIR}/fuzz/sys_http/wire_response_seeds LABEL sys)
