// The stacks a record may carry: the logging thread's frames, or a dump for all threads. Safe
// from any thread.
#pragma once

#include <string>

namespace platform::logs {

inline constexpr int _TracebackMaxFrames = 20;

// Up to 20 frames of the calling thread, one line each: "#\t0x<pc>\t<function>\t<file>:<line>\n"
// (the file is the executable or library that holds the frame; the line is 0 when unknown).
std::string currentTaskStack();

// The calling thread's stack followed by the id and name of every thread of the process.
std::string allTasksStack();

}  // namespace platform::logs
