# Log shipping to the host's log agent (lib/log_yard/wexsdk): the Msg/MsgBatch codec of
# msg.proto and the per-task sender over a sequenced-packet socket.
#   log_yard_test  codec vectors and faults; the sender against testing/fake_log_agent, its
#                  counter against testing/fake_metrics_agent
zelm_library(NAME log_yard DIRS lib/log_yard DEPS base common metrics)
zelm_tests(NAME log_yard_test DIRS lib/log_yard LIBS log_yard testing_peer fake_metrics_agent_harness
  LABELS "log_yard;sanitize;tsan")
target_compile_definitions(log_yard_test PRIVATE ZELM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
