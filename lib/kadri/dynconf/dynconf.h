// The run-time settings handler: a registry of typed process settings ("name,rw" or "name,ro")
// that an operator reads and changes while the process runs, and named actions to run, behind
// the get/set/list/run commands of "/debug/pprof/dynconf". Settings are atomics, so commands
// may run from any number of threads while the process reads the settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace kadri::dynconf {

// The kinds of variable a setting may hold.
enum class Kind { Bool, Int8, Int16, Int32, Int64, Uint8, Uint16, Uint32, Uint64, Uintptr,
                  Float32, Float64, String };

// One variable behind a setting. Numbers and booleans are stored in atomics; strings under a lock.
class Var {
 public:
  Var(Kind kind, std::string initial);
  // An optional hook that runs after every successful write and applies the new value; when it
  // fails, the previous value is restored and the write fails with the hook's error.
  void OnChange(std::function<base::Error(const Var&)> hook) { hook_ = std::move(hook); }

  Kind kind() const { return kind_; }
  bool Bool() const { return bits_.load() != 0; }
  int64_t Int() const { return static_cast<int64_t>(bits_.load()); }
  uint64_t Uint() const { return bits_.load(); }
  double Float() const;
  std::string Str() const;
  // The value in the default text form (true/false, decimal, shortest float, the string).
  std::string Text() const;

  // Parses text for this kind and stores it; the errors are those of the command "set".
  base::Error SetText(std::string_view name, std::string_view text);

 private:
  Kind kind_;
  std::atomic<uint64_t> bits_{0};
  mutable std::mutex mu_;
  std::string str_;
  std::function<base::Error(const Var&)> hook_;
};

// One registered setting.
struct dyncfg {
  std::string name;
  bool rw = false;
  Var* v = nullptr;
  // "config(rw|ro): name=value"
  std::string String() const;
  base::Error setStringValue(std::string_view text) const;
};

// What a command hands back: its output and an error.
struct CommandResult {
  std::string out;
  base::Error err;
};

using Task = std::function<CommandResult()>;

// The answer of the handler.
struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The settings registry and its commands.
class Registry {
 public:
  // Builds the registry from keys "name,rw" / "name,ro" and their variables; a malformed key
  // is a programming fault and throws base::Panic "unexpected dynconf format: <key>".
  Registry(std::vector<std::pair<std::string, Var*>> runtimeSettings,
           std::map<std::string, Task> tasks);

  const dyncfg* getcfg(std::string_view name) const;

  CommandResult cmdGetConfig(std::string_view args) const;
  CommandResult cmdSetConfig(std::string_view args) const;
  CommandResult cmdListConfigs(std::string_view args) const;
  CommandResult cmdRun(std::string_view args) const;

  // The handler: `cmd` and `args` come from the query string or a form body.
  Reply Handle(std::string_view cmd, std::string_view args) const;

  // Application settings under a namespace (names must be identifiers; "runtime" and "kadri"
  // are reserved; at most 10 namespaces of at most 20 settings).
  base::Error Register(const std::string& ns, const std::string& key, bool rw, Var* v);

 private:
  std::vector<dyncfg> getAllRegisterDynconf() const;

  std::vector<dyncfg> allConfigs_;
  std::map<std::string, Task> taskMap_;
  mutable std::mutex registerConfMutex_;
  std::map<std::string, std::map<std::string, dyncfg>> registered_;
};

// The process's registry: "runtime.pgo" (ro, "none": this build has no profile source),
// "runtime.allocator" (ro: the allocator the process runs on), that allocator's knobs (rw,
// applied when written: see ProcessAllocatorSettings) and the task "runtime.GC", which returns
// the allocator's unused memory to the system and says what it did.
const Registry& Default();

// Whether the process allocates through jemalloc (linked into release builds of the agent).
bool OnJemalloc();
// "jemalloc", else "glibc malloc" (or "sanitizer allocator" in sanitizer builds).
std::string AllocatorName();

// The allocator's settings and its "runtime.GC" action. On jemalloc:
// "runtime.jemalloc_background_thread" (bool), "runtime.jemalloc_dirty_decay_ms" and
// "runtime.jemalloc_muzzy_decay_ms" (int64, -1 disables decay; applied to every arena and to
// new ones), and a purge of every arena. On glibc malloc: "runtime.malloc_trim_threshold" and
// "runtime.malloc_arena_max" through mallopt, and malloc_trim.
std::vector<std::pair<std::string, Var*>> ProcessAllocatorSettings();
CommandResult ReleaseAllocatorMemory();

}  // namespace kadri::dynconf
