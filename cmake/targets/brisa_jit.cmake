# Tests of the JSON codec's code generation (x86-64 only; the sources are part of brisa, see
# brisa.cmake): the assembler front ends (internal/jit, loader/internal/asm), the code loader
# (loader) and the generated typed decoder (internal/decoder/jitdec).
#   brisa_jit_test   unit tests (also run by the sanitize and tsan configurations)
#   brisa_encoder_x86_test  the encoder's code generator (internal/encoder/x86, also part of
#                           brisa): the differential test against the interpreter and the
#                           back-end switch
if(BRISA_HAVE_JIT)
  add_library(brisa_jit INTERFACE)
  target_link_libraries(brisa_jit INTERFACE brisa)
  # capstone (the disassembler) checks the own assembler's encodings; tests only.
  find_library(CAPSTONE_LIB capstone REQUIRED)
  zelm_tests(NAME brisa_jit_test DIRS ${BRISA_JIT_DIRS} LIBS brisa_jit ${CAPSTONE_LIB}
    LABELS "brisa_jit;sanitize;tsan")
  brisa_uses_corpus(brisa_jit_test)
  # The same tests with the front end on the non-generating decoder (the switch is read once at
  # start): decodes through the codec's entry points must agree there too. Not under TSan,
  # whose run of brisa_jit_test covers the concurrency. One process runs every test of the
  # executable, which takes an ASan build on a loaded host past two minutes: it has ten.
  if(NOT ZELM_SANITIZE STREQUAL "thread")
    add_test(NAME brisa_jit_test_interpreters COMMAND brisa_jit_test)
    set_tests_properties(brisa_jit_test_interpreters PROPERTIES LABELS brisa_jit TIMEOUT 600
      ENVIRONMENT "BRISA_USE_OPTDEC=1")
  endif()
  zelm_tests(NAME brisa_encoder_x86_test DIRS lib/brisa/internal/encoder/x86 LIBS brisa_jit
    LABELS "brisa_encoder_x86;sanitize;tsan")
endif()
