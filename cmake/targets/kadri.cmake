# The diagnostic handlers (lib/kadri): the run-time settings registry behind
# "/debug/pprof/dynconf".
zelm_library(NAME kadri DIRS lib/kadri DEPS base)
zelm_tests(NAME kadri_test DIRS lib/kadri LIBS kadri LABELS "kadri;sanitize")
