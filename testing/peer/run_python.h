// Test helper: runs /usr/bin/python3 with a script and its arguments, feeds it a text on standard
// input and returns what it printed. Stateless; any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace testing_util {

// The standard output of the script; *ok false when it could not run or exited with an error.
std::string RunPython(const std::string& script, const std::vector<std::string>& args,
                      const std::string& input, bool* ok);

inline std::string RunPython(const std::string& script, const std::string& input, bool* ok) {
  return RunPython(script, {}, input, ok);
}

}  // namespace testing_util
