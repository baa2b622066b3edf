# The key-value store's message library (lib/plindra/proto) and its client's
# start-up state (lib/plindra/client).
#   plindra_proto_test   codec rules, hex vectors, registry, and the differential test
#                        against protoc's code for the same .proto (C++ and python3-protobuf)
#   plindra_gen_test     regenerates the records and diffs them with the committed ones
#   bench_plindra_proto  encode/decode of the write-batch and scan groups against libprotobuf
#   bench_plindra_growth decode of lists grown by many runs or merges against python3-protobuf
find_package(Protobuf REQUIRED)
find_package(ZLIB REQUIRED)
find_package(nlohmann_json REQUIRED)

zelm_library(NAME plindra_proto DIRS lib/plindra/proto
  DEPS base protobuf::libprotobuf ZLIB::ZLIB nlohmann_json::nlohmann_json)
zelm_library(NAME plindra_client DIRS lib/plindra/client DEPS base metrics quorvtracer platform)

# protoc's C++ classes of the same schema files: the reference of the tests and the benchmark.
set(PLINDRA_REF_OUT ${CMAKE_BINARY_DIR}/plindra_ref)
set(PLINDRA_PROTO_DIR ${CMAKE_SOURCE_DIR}/lib/plindra/proto)
add_custom_command(
  OUTPUT ${PLINDRA_REF_OUT}/api.pb.cc ${PLINDRA_REF_OUT}/api.pb.h
         ${PLINDRA_REF_OUT}/proxy.pb.cc ${PLINDRA_REF_OUT}/proxy.pb.h
         ${PLINDRA_REF_OUT}/api_pb2.py ${PLINDRA_REF_OUT}/proxy_pb2.py
         ${PLINDRA_REF_OUT}/descriptors.pb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PLINDRA_REF_OUT}
  COMMAND protobuf::protoc --cpp_out=${PLINDRA_REF_OUT} --python_out=${PLINDRA_REF_OUT}
          --descriptor_set_out=${PLINDRA_REF_OUT}/descriptors.pb
          -I ${PLINDRA_PROTO_DIR} ${PLINDRA_PROTO_DIR}/api.proto ${PLINDRA_PROTO_DIR}/proxy.proto
  DEPENDS ${PLINDRA_PROTO_DIR}/api.proto ${PLINDRA_PROTO_DIR}/proxy.proto
  COMMENT "protoc api.proto proxy.proto (reference)")
add_library(plindra_ref STATIC ${PLINDRA_REF_OUT}/api.pb.cc ${PLINDRA_REF_OUT}/proxy.pb.cc)
target_include_directories(plindra_ref PUBLIC ${PLINDRA_REF_OUT})
target_link_libraries(plindra_ref PUBLIC protobuf::libprotobuf)

zelm_tests(NAME plindra_proto_test DIRS lib/plindra/proto LIBS plindra_proto plindra_ref
  LABELS "plindra_proto;sanitize;tsan")
target_compile_definitions(plindra_proto_test PRIVATE
  PLINDRA_REF_DIR="${PLINDRA_REF_OUT}"
  PLINDRA_PEER_SCRIPT="${CMAKE_SOURCE_DIR}/testing/plindra_peer/peer.py")
# Not under TSan: its tests start no thread (scripts/test says which executables TSan runs).
zelm_tests(NAME plindra_client_test DIRS lib/plindra/client LIBS plindra_client
  LABELS "plindra_client;sanitize")

add_test(NAME plindra_gen_test
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tools/gen_plindra_proto_check.py)
set_tests_properties(plindra_gen_test PROPERTIES LABELS "plindra_proto" TIMEOUT 60)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(bench_plindra_proto ${CMAKE_SOURCE_DIR}/bench/plindra/messages_bench.cpp)
  target_compile_options(bench_plindra_proto PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(bench_plindra_proto PRIVATE plindra_proto plindra_ref benchmark::benchmark)
endif()
add_executable(bench_plindra_growth ${CMAKE_SOURCE_DIR}/bench/plindra/growth_bench.cpp)
target_compile_options(bench_plindra_growth PRIVATE ${ZELM_WARNINGS})
target_link_libraries(bench_plindra_growth PRIVATE plindra_proto)
# protoc's Python classes of the schema files, for the anchor.
add_dependencies(bench_plindra_growth plindra_ref)
target_compile_definitions(bench_plindra_growth PRIVATE
  PLINDRA_REF_DIR="${PLINDRA_REF_OUT}" PLINDRA_BENCH_DIR="${CMAKE_SOURCE_DIR}/bench/plindra")
