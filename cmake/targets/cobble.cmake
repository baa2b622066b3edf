# Targets of the Thrift codec beyond its library and unit tests:
#   cobble_thrift_peer  Apache Thrift C++ code generated from testing/thrift_peer/peer.thrift
#   cobble_peer_test    our codec against the Apache C++ and Python peers (label "peer")
#   bench_cobble        Google Benchmark: ours against the Apache generated code, and the
#                       memory decodes of the management records take per input byte
#   fuzz_cobble_decode  libFuzzer target of the decoder (clang builds only, see scripts/fuzz-cobble)

option(ZELM_FUZZ "build libFuzzer targets (clang only)" OFF)

set(COBBLE_PEER_IDL ${CMAKE_SOURCE_DIR}/testing/thrift_peer/peer.thrift)
set(COBBLE_PEER_GEN ${CMAKE_BINARY_DIR}/thrift_peer)

find_program(COBBLE_THRIFT_COMPILER thrift)
find_library(COBBLE_LIBTHRIFT NAMES libthrift.a thrift)
find_package(benchmark QUIET)

if(COBBLE_THRIFT_COMPILER AND COBBLE_LIBTHRIFT AND NOT ZELM_FUZZ)
  add_custom_command(
    OUTPUT ${COBBLE_PEER_GEN}/cpp/peer_types.cpp ${COBBLE_PEER_GEN}/cpp/peer_types.h
           ${COBBLE_PEER_GEN}/py/thrift_peer/ttypes.py
    COMMAND ${CMAKE_COMMAND} -E make_directory ${COBBLE_PEER_GEN}/cpp ${COBBLE_PEER_GEN}/py
    COMMAND ${COBBLE_THRIFT_COMPILER} --gen cpp -out ${COBBLE_PEER_GEN}/cpp ${COBBLE_PEER_IDL}
    COMMAND ${COBBLE_THRIFT_COMPILER} --gen py -out ${COBBLE_PEER_GEN}/py ${COBBLE_PEER_IDL}
    DEPENDS ${COBBLE_PEER_IDL}
    COMMENT "thrift-compiler: peer code for the codec tests")
  add_library(cobble_thrift_peer STATIC ${COBBLE_PEER_GEN}/cpp/peer_types.cpp)
  target_include_directories(cobble_thrift_peer PUBLIC ${COBBLE_PEER_GEN}/cpp)
  target_link_libraries(cobble_thrift_peer PUBLIC ${COBBLE_LIBTHRIFT} Threads::Threads)
  add_custom_target(cobble_thrift_peer_py DEPENDS ${COBBLE_PEER_GEN}/py/thrift_peer/ttypes.py)

  add_executable(cobble_peer_test ${CMAKE_SOURCE_DIR}/testing/thrift_peer/interop_test.cpp)
  add_dependencies(cobble_peer_test cobble_thrift_peer_py)
  target_compile_options(cobble_peer_test PRIVATE ${ZELM_WARNINGS})
  target_compile_definitions(cobble_peer_test PRIVATE
    COBBLE_PEER_SCRIPT="${CMAKE_SOURCE_DIR}/testing/thrift_peer/peer.py"
    COBBLE_PEER_PY_DIR="${COBBLE_PEER_GEN}/py")
  target_link_libraries(cobble_peer_test PRIVATE cobble cobble_thrift_peer GTest::gtest GTest::gtest_main)
  if(ZELM_SANITIZE STREQUAL "address")
    # The library's own headers load arbitrary type bytes into its enum type; that is the
    # peer's business, not ours.
    target_compile_options(cobble_peer_test PRIVATE -fno-sanitize=enum)
  endif()
  gtest_discover_tests(cobble_peer_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "cobble;peer" TIMEOUT ${ZELM_TEST_TIMEOUT})

  if(benchmark_FOUND)
    add_executable(bench_cobble ${CMAKE_SOURCE_DIR}/bench/cobble/cobble_bench.cpp
                                ${CMAKE_SOURCE_DIR}/bench/cobble/decode_memory.cpp)
    target_compile_options(bench_cobble PRIVATE ${ZELM_WARNINGS})
    target_link_libraries(bench_cobble PRIVATE cobble rellix_gen cobble_thrift_peer benchmark::benchmark)
  endif()
endif()

# The decoder fuzz target, in clang builds with -DZELM_FUZZ=ON -DZELM_SANITIZE=address (the
# sanitizer build of scripts/build sanitize).
if(ZELM_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  foreach(lib base rtype cobble)
    if(TARGET ${lib})
      get_target_property(kind ${lib} TYPE)
      if(kind STREQUAL "STATIC_LIBRARY")
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endif()
  endforeach()
  add_executable(fuzz_cobble_decode ${CMAKE_SOURCE_DIR}/fuzz/cobble/decode_fuzz.cpp)
  target_compile_options(fuzz_cobble_decode PRIVATE -fsanitize=fuzzer ${ZELM_WARNINGS})
  target_link_options(fuzz_cobble_decode PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_cobble_decode PRIVATE cobble)
endif()
