# The workload-identity side of lib/vesk: the identity-token helper, the sealed in-memory file,
# SPIFFE IDs, JWT-SVIDs and the Workload API client, whose messages and gRPC stubs protoc and
# grpc_cpp_plugin compile from lib/vesk/proto/spiffe/workload/workload.proto at build time.
#   vesk                the library
#   vesk_test           its unit tests and the end-to-end cases against the fake Workload API
#                       (testing/fake_workload_api, python3-grpcio over a temporary Unix socket)
#   workload_peer_py    the python3-protobuf module of the same .proto, for the fake

find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)
find_program(VESK_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

set(VESK_PROTO_DIR ${CMAKE_SOURCE_DIR}/lib/vesk/proto/spiffe/workload)
set(VESK_PROTO_GEN ${CMAKE_BINARY_DIR}/vesk_proto)
set(VESK_PROTO_SRCS ${VESK_PROTO_GEN}/workload.pb.cc ${VESK_PROTO_GEN}/workload.grpc.pb.cc)
add_custom_command(
  OUTPUT ${VESK_PROTO_SRCS} ${VESK_PROTO_GEN}/workload.pb.h ${VESK_PROTO_GEN}/workload.grpc.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_PROTO_GEN}
  COMMAND protobuf::protoc -I${VESK_PROTO_DIR} --cpp_out=${VESK_PROTO_GEN} --grpc_out=${VESK_PROTO_GEN}
          --plugin=protoc-gen-grpc=${VESK_GRPC_CPP_PLUGIN} ${VESK_PROTO_DIR}/workload.proto
  DEPENDS ${VESK_PROTO_DIR}/workload.proto
  COMMENT "protoc: Workload API messages and stubs")
add_custom_command(
  OUTPUT ${VESK_PROTO_GEN}/py/workload_pb2.py
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VESK_PROTO_GEN}/py
  COMMAND protobuf::protoc -I${VESK_PROTO_DIR} --python_out=${VESK_PROTO_GEN}/py ${VESK_PROTO_DIR}/workload.proto
  DEPENDS ${VESK_PROTO_DIR}/workload.proto
  COMMENT "protoc: python module of the Workload API messages")
add_custom_target(workload_peer_py DEPENDS ${VESK_PROTO_GEN}/py/workload_pb2.py)

# Generated code is compiled without our warning set.
add_library(vesk_proto STATIC ${VESK_PROTO_SRCS})
target_include_directories(vesk_proto PUBLIC ${VESK_PROTO_GEN})
target_link_libraries(vesk_proto PUBLIC protobuf::libprotobuf gRPC::grpc++)

zelm_library(NAME vesk DIRS lib/vesk DEPS base rtype brisa base64fast platform trace metrics vesk_proto)
zelm_tests(NAME vesk_test DIRS lib/vesk LIBS vesk testing_peer fake_metrics_agent_harness LABELS "vesk;sanitize;tsan")
if(TARGET vesk_test)
  add_dependencies(vesk_test workload_peer_py)
  target_compile_definitions(vesk_test PRIVATE
    FAKE_WORKLOAD_API_SCRIPT="${CMAKE_SOURCE_DIR}/testing/fake_workload_api/fake_workload_api.py"
    WORKLOAD_PEER_PY_DIR="${VESK_PROTO_GEN}/py")
endif()
