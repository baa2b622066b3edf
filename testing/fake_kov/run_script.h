// Test helper: runs /usr/bin/python3 with a script, feeds it a text on standard input and returns
// what it printed. For tests only; call from one thread at a time per child.
#pragma once

#include <string>

namespace testing_util {

// The standard output of the script; *ok false when it could not run or exited with an error.
std::string RunPython(const std::string& script, const std::string& input, bool* ok);

}  // namespace testing_util
