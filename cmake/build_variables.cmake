# Writes the executable's build variables at build time (cmake -P, run by the zelm_build_variables
# target on every build): the checkout's short revision, followed by its latest release tag in
# parentheses when there is one, and the build time (YYYY-MM-DD_hh:mm:ss, local time). Outside
# a checkout both stay empty.
#   -DSOURCE_DIR=<checkout> -DOUT_CPP=<generated source> -DOUT_TXT=<the same values, one a line>
set(git_sha "")
set(build_time "")
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short HEAD
  OUTPUT_VARIABLE sha RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(rc EQUAL 0 AND NOT sha STREQUAL "")
  set(git_sha "${sha}")
  execute_process(COMMAND git -C "${SOURCE_DIR}" describe --tags --abbrev=0
    OUTPUT_VARIABLE tag RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rc EQUAL 0 AND NOT tag STREQUAL "")
    set(git_sha "${sha} (${tag})")
  endif()
  string(TIMESTAMP build_time "%Y-%m-%d_%H:%M:%S")
endif()

# The values are C string literals: quotes and backslashes of a tag are escaped.
string(REPLACE "\\" "\\\\" sha_literal "${git_sha}")
string(REPLACE "\"" "\\\"" sha_literal "${sha_literal}")
file(WRITE "${OUT_CPP}.tmp"
  "// Generated at build time by cmake/build_variables.cmake.\n"
  "#include \"cmd/main/build_version.h\"\n\n"
  "namespace cmd::main {\n\n"
  "const char* const GitSHA = \"${sha_literal}\";\n"
  "const char* const BuildTime = \"${build_time}\";\n\n"
  "}  // namespace cmd::main\n")
file(RENAME "${OUT_CPP}.tmp" "${OUT_CPP}")
file(WRITE "${OUT_TXT}.tmp" "${git_sha}\n${build_time}\n")
file(RENAME "${OUT_TXT}.tmp" "${OUT_TXT}")
