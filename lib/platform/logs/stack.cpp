/*
 * Builds stack texts for log records, either by walking the calling thread's frames and naming
 * each one, or by adding the thread list from /proc to the current stack.
 */
#include "lib/platform/logs/stack.h"

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <fstream>
#include <string_view>

#include "lib/base/fmt.h"
#include "lib/base/panic.h"

namespace platform::logs {

std::string currentTaskStack() {
  // Frame 0 is this function; the stack starts at its caller, the record pipeline.
  void* frames[_TracebackMaxFrames + 1];
  int n = ::backtrace(frames, _TracebackMaxFrames + 1);
  std::string out;
  // Starting at 1 drops this function's own frame; the array has one extra slot, so up to 20 lines
  // remain.
  for (int i = 1; i < n; ++i) {
    auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    std::string function = base::FunctionNameAt(pc);
    Dl_info info{};
    std::string file = ::dladdr(frames[i], &info) != 0 && info.dli_fname ? info.dli_fname : "???";
    base::AppendSprintf(out, "#\t0x%x\t%s\t%s:%d\n", pc, function.empty() ? "???" : function, file,
                        0);
  }
  return out;
}

std::string allTasksStack() {
  std::string out = base::CurrentStack();
  out += "\nthreads:\n";
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view id = entry->d_name;
    if (id == "." || id == "..") continue;
    // A thread may end after its entry was read; the open then fails, the name stays empty and the
    // id is still listed.
    std::ifstream comm("/proc/self/task/" + std::string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    out += "thread " + std::string(id) + " " + name + "\n";
  }
  ::closedir(dir);
  return out;
}

}  // namespace platform::logs
