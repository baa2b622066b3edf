# The flat metrics codec (lib/metrics_codec): primitives and validation, series tags and the
# series-merging body, and the version-4 message.
#   metrics_codec_test   unit tests, golden vectors and the Python struct decoder's check
#   bench_metrics_codec  message encoding against libprotobuf, and the two validation paths
zelm_library(NAME metrics_codec DIRS lib/metrics_codec DEPS base)
# Not under TSan: its tests start no thread (scripts/test says which executables TSan runs).
zelm_tests(NAME metrics_codec_test DIRS lib/metrics_codec LIBS metrics_codec
  LABELS "metrics_codec;sanitize")
target_compile_definitions(metrics_codec_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The encoding benchmark's anchor is libprotobuf serialising a message of the same content.
find_package(benchmark QUIET)
find_package(Protobuf QUIET)
if(benchmark_FOUND AND Protobuf_FOUND)
  set(METRICS_ANCHOR_PROTO ${CMAKE_SOURCE_DIR}/bench/metrics_codec/flat_message_anchor.proto)
  set(METRICS_ANCHOR_OUT ${CMAKE_BINARY_DIR}/bench/metrics_codec)
  add_custom_command(
    OUTPUT ${METRICS_ANCHOR_OUT}/flat_message_anchor.pb.cc ${METRICS_ANCHOR_OUT}/flat_message_anchor.pb.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${METRICS_ANCHOR_OUT}
    COMMAND protobuf::protoc --cpp_out=${METRICS_ANCHOR_OUT}
            -I ${CMAKE_SOURCE_DIR}/bench/metrics_codec ${METRICS_ANCHOR_PROTO}
    DEPENDS ${METRICS_ANCHOR_PROTO}
    COMMENT "protoc flat_message_anchor.proto")
  add_executable(bench_metrics_codec ${CMAKE_SOURCE_DIR}/bench/metrics_codec/codec_bench.cpp
    ${METRICS_ANCHOR_OUT}/flat_message_anchor.pb.cc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/bench/metrics_codec/codec_bench.cpp
    PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
  target_include_directories(bench_metrics_codec PRIVATE ${CMAKE_BINARY_DIR})
  target_link_libraries(bench_metrics_codec PRIVATE metrics_codec protobuf::libprotobuf
    benchmark::benchmark)
endif()
