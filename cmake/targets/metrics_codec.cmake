# The flat metrics codec (lib/metrics_codec): primitives and validation, series tags and the
# series-merging body, and the version-4 message.
#   metrics_codec_test   unit tests, golden vectors and the Python struct decoder's check
#   bench_metrics_codec  message encoding against libprotobuf, and the two validation paths
zelm_library(NAME metrics_codec DIRS lib/metrics_codec DEPS base)
zelm_tests(NAME metrics_codec_test DIRS lib/metrics_codec LIBS metrics_codec
  LABELS "metrics_codec;sanitize;tsan")
target_compile_definitions(metrics_codec_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
