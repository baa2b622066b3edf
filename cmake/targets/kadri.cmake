# The diagnostic handlers (lib/kadri): the run-time settings registry behind
# "/debug/pprof/dynconf", the memory-statistics page and the CPU profile.
zelm_library(NAME kadri DIRS lib/kadri DEPS base)
# The CPU profile samples with gperftools' profiler (libgoogle-perftools-dev); sanitizer builds
# go without it and answer 501.
if(NOT ZELM_SANITIZE)
  find_library(ZELM_PROFILER_LIBRARY NAMES profiler REQUIRED)
  target_link_libraries(kadri PUBLIC ${ZELM_PROFILER_LIBRARY})
  target_compile_definitions(kadri PRIVATE ZELM_HAVE_CPU_PROFILER=1)
endif()
zelm_tests(NAME kadri_test DIRS lib/kadri LIBS kadri LABELS "kadri;sanitize")
