# The JSON codec's code generation (x86-64 only), over asmjit:
#   brisa_jit        the assembler front end (internal/jit), the code loader (loader) and the
#                    generated typed decoder (internal/decoder/jitdec)
#   brisa_jit_test   unit tests (also run by the sanitize and tsan configurations)
set(BRISA_JIT_DIRS lib/brisa/internal/jit lib/brisa/loader lib/brisa/internal/decoder/jitdec)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
  find_package(asmjit REQUIRED)
  zelm_library(NAME brisa_jit DIRS ${BRISA_JIT_DIRS} DEPS brisa asmjit::asmjit)
  # capstone (the disassembler) checks the own assembler's encodings; tests only.
  find_library(CAPSTONE_LIB capstone REQUIRED)
  zelm_tests(NAME brisa_jit_test DIRS ${BRISA_JIT_DIRS} LIBS brisa_jit ${CAPSTONE_LIB}
    LABELS "brisa_jit;sanitize;tsan")
endif()
