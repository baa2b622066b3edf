# The JSON decoder's tests once more with BRISA_USE_FASTMAP=1, the switch that selects the
# packed field tables and the fast untyped builder (read once per process, so a run of its own).
# Each run is one process for many tests, so it has the time limit of ten.
function(brisa_fastmap_tests)
  # brisa_test is built in the release and address configurations only.
  if(TARGET brisa_test AND NOT ZELM_SANITIZE STREQUAL "thread")
    add_test(NAME brisa_test_fastmap COMMAND brisa_test
      --gtest_filter=Unmarshal.*:UnmarshalNumbers.*:Corpus.*:FieldLookup*:Eface*:Decoder*)
    set_tests_properties(brisa_test_fastmap PROPERTIES
      ENVIRONMENT BRISA_USE_FASTMAP=1 LABELS brisa_test TIMEOUT 600)
  endif()
  # The generated decoders against the non-generating one, whose untyped values the switch has
  # the fast builder build (also for untyped fields the generated decoder hands over).
  if(TARGET brisa_jit_test AND NOT ZELM_SANITIZE STREQUAL "thread")
    add_test(NAME brisa_jit_test_fastmap COMMAND brisa_jit_test
      --gtest_filter=JitdecDecode.*:JitdecFallback.*:JitdecUnmarshal.*:GenericJit.*)
    set_tests_properties(brisa_jit_test_fastmap PROPERTIES
      ENVIRONMENT BRISA_USE_FASTMAP=1 LABELS brisa_jit TIMEOUT 600)
  endif()
endfunction()
cmake_language(DEFER CALL brisa_fastmap_tests)
