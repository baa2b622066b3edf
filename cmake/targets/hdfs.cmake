# The HDFS client and the HDFS source backend:
#   hdfs_proto          the messages of lib/sys/hdfs/proto/hadoop_subset.proto (protoc at build time)
#   hdfs_peer_py        the python3-protobuf module of the same .proto, for testing/fake_hdfs
#   sys_hdfs            lib/sys/hdfs: Hadoop IPC, the data-transfer block read (with SASL
#                       DIGEST-MD5 when DataNode traffic is protected), the configuration
#   backend_hdfs        backend/hdfs and backend/tessal_hdfs over the storage abstraction
#   hdfs_test           their tests against the fake NameNode and DataNodes, and the fake's own
#                       check with Debian's hdfs-cli client (/usr/bin/hdfs)
#   fuzz_hdfs_decoders  the libFuzzer target of the IPC response and packet decoders (clang)
#   bench_hdfs          a 1 GiB checksummed block read against a plain TCP read of the same bytes
#
# lib/sys is gathered into the `sys` group by the top-level file; lib/sys/hdfs is its own library
# (it needs protobuf, ISA-L and pugixml), so its sources are taken out of `sys` and `sys_test`.

find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_library(ZELM_HDFS_ISAL NAMES isal REQUIRED)
find_package(pugixml REQUIRED)
if(TARGET pugixml::static)
  set(ZELM_HDFS_PUGIXML pugixml::static)
else()
  set(ZELM_HDFS_PUGIXML pugixml::pugixml)
endif()

foreach(t sys sys_test)
  if(TARGET ${t})
    get_target_property(zelm_srcs ${t} SOURCES)
    if(zelm_srcs)
      list(FILTER zelm_srcs EXCLUDE REGEX "/lib/sys/hdfs/")
      set_property(TARGET ${t} PROPERTY SOURCES ${zelm_srcs})
    endif()
  endif()
endforeach()

set(HDFS_PROTO_DIR ${CMAKE_SOURCE_DIR}/lib/sys/hdfs/proto)
set(HDFS_PROTO_GEN ${CMAKE_BINARY_DIR}/hdfs_proto)
add_custom_command(
  OUTPUT ${HDFS_PROTO_GEN}/lib/sys/hdfs/proto/hadoop_subset.pb.cc ${HDFS_PROTO_GEN}/lib/sys/hdfs/proto/hadoop_subset.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HDFS_PROTO_GEN}
  COMMAND protobuf::protoc -I${CMAKE_SOURCE_DIR} --cpp_out=${HDFS_PROTO_GEN} ${HDFS_PROTO_DIR}/hadoop_subset.proto
  DEPENDS ${HDFS_PROTO_DIR}/hadoop_subset.proto
  COMMENT "protoc: HDFS IPC and data-transfer messages")
add_custom_command(
  OUTPUT ${HDFS_PROTO_GEN}/py/hadoop_subset_pb2.py
  COMMAND ${CMAKE_COMMAND} -E make_directory ${HDFS_PROTO_GEN}/py
  COMMAND protobuf::protoc -I${HDFS_PROTO_DIR} --python_out=${HDFS_PROTO_GEN}/py ${HDFS_PROTO_DIR}/hadoop_subset.proto
  DEPENDS ${HDFS_PROTO_DIR}/hadoop_subset.proto
  COMMENT "protoc: python module of the HDFS messages")
add_custom_target(hdfs_peer_py ALL DEPENDS ${HDFS_PROTO_GEN}/py/hadoop_subset_pb2.py)

# Generated code is compiled without our warning set.
add_library(hdfs_proto STATIC ${HDFS_PROTO_GEN}/lib/sys/hdfs/proto/hadoop_subset.pb.cc)
target_include_directories(hdfs_proto PUBLIC ${HDFS_PROTO_GEN})
target_link_libraries(hdfs_proto PUBLIC protobuf::libprotobuf)

zelm_library(NAME sys_hdfs DIRS lib/sys/hdfs DEPS hdfs_proto sys_krb5 base OpenSSL::Crypto ${ZELM_HDFS_ISAL} ZLIB::ZLIB ${ZELM_HDFS_PUGIXML})

set(HDFS_TEST_DEFS
  FAKE_HDFS_SCRIPT="${CMAKE_SOURCE_DIR}/testing/fake_hdfs/fake_hdfs.py"
  HDFS_PEER_PY_DIR="${HDFS_PROTO_GEN}/py"
  HDFS_CLI="/usr/bin/hdfs")

if(TARGET backend)
  zelm_library(NAME backend_hdfs DIRS backend/hdfs backend/tessal_hdfs
    DEPS backend sys_hdfs common config rellix_gen base)
  zelm_tests(NAME hdfs_test DIRS lib/sys/hdfs backend/hdfs backend/tessal_hdfs testing/fake_hdfs
    LIBS backend_hdfs testing_peer krb5_kdc_harness LABELS "hdfs;sanitize;tsan")
  if(TARGET hdfs_test)
    add_dependencies(hdfs_test hdfs_peer_py)
    target_compile_definitions(hdfs_test PRIVATE ${HDFS_TEST_DEFS})
  endif()
  # The agent builds "Hdfs" sources and the hdfsgo commands read through the backend.
  function(zelm_hdfs_links)
    foreach(t migrator cmd)
      if(TARGET ${t})
        target_link_libraries(${t} PUBLIC backend_hdfs)
      endif()
    endforeach()
    # The hdfsgo command tests run the executable against the fake cluster.
    if(TARGET cmd_test)
      target_link_libraries(cmd_test PRIVATE testing_peer)
      target_compile_definitions(cmd_test PRIVATE ${HDFS_TEST_DEFS})
      add_dependencies(cmd_test hdfs_peer_py)
    endif()
  endfunction()
  cmake_language(DEFER CALL zelm_hdfs_links)
endif()

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_hdfs ${CMAKE_SOURCE_DIR}/bench/hdfs/hdfs_bench.cpp)
  target_compile_options(bench_hdfs PRIVATE ${ZELM_WARNINGS})
  target_compile_definitions(bench_hdfs PRIVATE ${HDFS_TEST_DEFS})
  target_link_libraries(bench_hdfs PRIVATE sys_hdfs testing_peer benchmark::benchmark)
  add_dependencies(bench_hdfs hdfs_peer_py)
endif()
