# Helpers that keep the top-level build file short.
#
# zelm_library(NAME n DIRS d... DEPS l...): a static library from every .cpp
# under the directories except tests (*_test.cpp). A directory group without
# sources yet gives an interface library, so dependants still configure.
#
# zelm_tests(NAME t DIRS d... LIBS l... LABELS a;b): one GoogleTest executable
# from every *_test.cpp under the directories, registered with CTest under
# the label t. LABELS "sanitize" and "tsan" add the executable to the
# sanitize_tests and tsan_tests targets, which the sanitizer configurations
# build and run.
#
# zelm_link_agent_allocator(t): links t with the allocator the agent's executable
# ships with (jemalloc, statically); sanitizer builds keep their own allocator.

add_custom_target(sanitize_tests)
add_custom_target(tsan_tests)

# ZELM_TEST_TIMEOUT: a unit test's time limit in seconds, there to end a hang, not to time the
# work: 120, and three times that in the sanitizer builds, which run the same work several times
# slower (a single-threaded decode of the largest real lists took 90 s under TSan on a quiet core).
if(ZELM_SANITIZE)
  set(ZELM_TEST_TIMEOUT 360)
else()
  set(ZELM_TEST_TIMEOUT 120)
endif()

function(zelm_gather out pattern)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${pattern})
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The test executables, and in the sanitizer builds the libraries too, are compiled as unity
# sources: each compile takes up to ZELM_UNITY_BATCH sources of one target, so the headers they
# share (the standard library's, nlohmann's, our own) are parsed once for the batch: a cold build
# spends about a third of the compiler time on the libraries it spent on them source by source.
# A batch is one translation unit, so the names in a source's anonymous namespace (and its static
# ones) are seen by the sources after it: keep them distinct across a target's sources, whatever
# the configuration. A clash is mostly a compile error; a same-named function of another
# signature would silently join an overload set instead. Generated sources (*_gen.cpp), large
# and made by a generator that names alike in every file, are compiled on their own, and so is
# every source with options of its own (cmake leaves those out of the batches).
# -DZELM_UNITY_BUILD=OFF compiles every source on its own.
option(ZELM_UNITY_BUILD "test executables (and sanitizer builds' libraries) compiled as unity sources" ON)
set(ZELM_UNITY_BATCH 8 CACHE STRING "sources of a target in one unity source")
function(zelm_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZELM_UNITY_BUILD}
    UNITY_BUILD_BATCH_SIZE ${ZELM_UNITY_BATCH})
  get_target_property(srcs ${target} SOURCES)
  list(FILTER srcs INCLUDE REGEX "_gen\\.cpp$")
  if(srcs)
    set_source_files_properties(${srcs} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
# zelm_library_unity_build(target): the same for a library (or a test peer the benchmarks run),
# in the sanitizer builds only. The release build compiles them source by source: their code is
# what ships, what the release tests check and what the benchmarks measure, and GCC inlines
# otherwise in a larger unit (the HTTP engine answered GET /health with about 4.5% more
# user-space instructions when its libraries were unity sources).
function(zelm_library_unity_build target)
  if(ZELM_SANITIZE)
    zelm_unity_build(${target})
  endif()
endfunction()
function(zelm_library)
  cmake_parse_arguments(L "" "NAME" "DIRS;DEPS" ${ARGN})
  zelm_gather(srcs "*.cpp" ${L_DIRS})
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  if(srcs)
    add_library(${L_NAME} STATIC ${srcs})
    target_compile_options(${L_NAME} PRIVATE ${ZELM_WARNINGS})
    zelm_library_unity_build(${L_NAME})
    target_link_libraries(${L_NAME} PUBLIC ${L_DEPS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_link_libraries(${L_NAME} INTERFACE ${L_DEPS})
  endif()
endfunction()

# zelm_test_precompiled_headers(t): the headers every test source reads (GoogleTest and the
# standard containers) parsed once for all test executables instead of once per source: about a
# fifth of a test source's compile time. One target, zelm_test_pch, makes the header; every test
# executable reuses it, so it is compiled with the options they share: the tests' own code at
# -O0 where zelm_test_code_optimisation asks for it (a precompiled header is used only with the
# optimisation level it was made with), and -pthread, which some of their libraries bring and
# which the header must agree with. Options of a test executable's own, such as definitions its
# sources read, do not touch the header. -DZELM_TEST_PCH=OFF compiles every test source on its
# own.
option(ZELM_TEST_PCH "precompiled GoogleTest headers for the test executables" ON)
set(ZELM_TEST_PCH_OPTIONS -pthread)
if(ZELM_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  list(APPEND ZELM_TEST_PCH_OPTIONS -O0)
endif()
if(ZELM_TEST_PCH)
  add_library(zelm_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp)
  target_compile_options(zelm_test_pch PRIVATE ${ZELM_WARNINGS} ${ZELM_TEST_PCH_OPTIONS})
  target_link_libraries(zelm_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(zelm_test_pch PRIVATE <gtest/gtest.h> <functional> <map> <memory>
    <string> <thread> <vector>)
endif()
function(zelm_test_precompiled_headers target)
  if(NOT ZELM_TEST_PCH)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${ZELM_TEST_PCH_OPTIONS})
  if("-O0" IN_LIST ZELM_TEST_PCH_OPTIONS)
    set_property(TARGET ${target} PROPERTY ZELM_COMPILED_AT_O0 ON)
  endif()
  target_precompile_headers(${target} REUSE_FROM zelm_test_pch)
endfunction()

function(zelm_tests)
  cmake_parse_arguments(T "" "NAME" "DIRS;LIBS;LABELS" ${ARGN})
  zelm_gather(srcs "*_test.cpp" ${T_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${T_NAME} ${srcs})
  target_compile_options(${T_NAME} PRIVATE ${ZELM_WARNINGS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  zelm_test_precompiled_headers(${T_NAME})
  zelm_unity_build(${T_NAME})
  # Each test carries its executable's name as its label. The sanitizer
  # configurations build only the executables marked for them; the others
  # show up as <name>_NOT_BUILT, which scripts/test leaves out.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_NAME} TIMEOUT ${ZELM_TEST_TIMEOUT})
  if("sanitize" IN_LIST T_LABELS)
    add_dependencies(sanitize_tests ${T_NAME})
  endif()
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(tsan_tests ${T_NAME})
  endif()
endfunction()

# zelm_seed_replay(NAME test EXE exe SEEDS dir LABEL label): ctest NAME runs EXE (a fuzz target's
# function with fuzz/kov/replay_main.cpp) over the seed files in SEEDS, in the release and
# ASan+UBSan configurations; not under TSan, as a replay runs on one thread.
function(zelm_seed_replay)
  cmake_parse_arguments(R "" "NAME;EXE;SEEDS;LABEL" "" ${ARGN})
  if(NOT ZELM_SANITIZE STREQUAL "thread")
    add_test(NAME ${R_NAME} COMMAND ${R_EXE} ${R_SEEDS})
    set_tests_properties(${R_NAME} PROPERTIES LABELS "${R_LABEL};sanitize" TIMEOUT 60)
  endif()
  add_dependencies(sanitize_tests ${R_EXE})
endfunction()

function(zelm_link_agent_allocator target)
  if(NOT ZELM_SANITIZE)
    find_library(JEMALLOC_LIBRARY NAMES libjemalloc_pic.a libjemalloc.a REQUIRED)
    target_link_libraries(${target} PRIVATE ${JEMALLOC_LIBRARY})
    # Its built-in settings (cmake/allocator/malloc_conf.cpp).
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/allocator/malloc_conf.cpp)
  endif()
endfunction()

# zelm_test_code_optimisation(): compiles the tests' own code at -O0, added after the other
# options of its sources: files named *_test.cpp in the release and sanitizer builds, and the
# test peers under testing/ in sanitizer builds only (they keep -O2 in release, where the
# benchmarks use them). The libraries the tests exercise keep their build's level. A target
# compiled at -O0 as a whole (a test executable with its precompiled header) needs no option per
# source, and its sources keep none: cmake leaves a source with options of its own out of the
# unity batches. Called once at the end of the configure, when every target exists.
function(zelm_test_code_optimisation)
  if(NOT ZELM_SANITIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    return()
  endif()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  set(test_sources)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(at_o0 ${t} ZELM_COMPILED_AT_O0)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY" OR at_o0)
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    foreach(src IN LISTS srcs)
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX ZELM_TESTING_DIR "${path}" under_testing)
      if(path MATCHES "_test\\.(cpp|cc)$" OR (ZELM_SANITIZE AND under_testing))
        list(APPEND test_sources ${path})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES test_sources)
  if(test_sources)
    set_property(SOURCE ${test_sources} APPEND PROPERTY COMPILE_OPTIONS -O0)
  endif()
endfunction()
set(ZELM_TESTING_DIR ${CMAKE_SOURCE_DIR}/testing)
