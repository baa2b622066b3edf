// The code loader: puts generated machine code into pages of its own (written, then made
// read-execute), keeps a registry from code address to function name for diagnostics, and, when
// asked, writes a line per function to the profiler's per-process map file. A Function keeps its
// pages alive; they are unmapped when the last Function of the module is dropped (the program
// cache dropping a routine). Loading and lookups are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/brisa/loader/pcdata.h"

namespace brisa::loader {

class Module;

// A loaded function: its entry address and name. Copies share the module; the code stays mapped
// while any copy lives. A default Function holds nothing.
class Function {
 public:
  Function() = default;

  explicit operator bool() const { return module_ != nullptr; }
  // The entry address (the first byte of the code).
  uintptr_t Entry() const;
  // The function's name ("decode_main.Rec").
  const std::string& Name() const;
  // The module's name (the loader's prefix and the function's name).
  const std::string& ModuleName() const;
  // The code's size in bytes.
  size_t Size() const;
  // The stack-depth table handed to the loader.
  const Pcdata& Pcsp() const;

  // The entry as a function pointer of the routine's own signature.
  template <class Fn>
  Fn As() const {
    return reinterpret_cast<Fn>(Entry());
  }

 private:
  friend class Loader;
  explicit Function(std::shared_ptr<const Module> m) : module_(std::move(m)) {}
  std::shared_ptr<const Module> module_;
};

// A loader: Name is the prefix of its modules' names ("brisa.jit."), File the source path the
// modules name.
class Loader {
 public:
  std::string Name;
  std::string File;

  // Loads one generated function of the given name; pcsp is its stack-depth table. frameSize
  // and argSize are accepted for the callers' symmetry and not used (the depth comes from
  // pcsp). Fails when the pages cannot be mapped or protected.
  base::Result<Function> LoadOne(std::string_view text, std::string_view funcName,
                                 int64_t frameSize, int64_t argSize, Pcdata pcsp) const;
};

// Whether loads write "<start> <size> <name>" lines (hex, without 0x) to /tmp/perf-<pid>.map,
// the file profilers read to name code they find no symbols for. Off by default.
void SetPerfMap(bool on);
// The path of this process's perf map file.
std::string PerfMapPath();

// The name of the loaded function whose code holds pc, or empty.
std::string FunctionNameAt(uintptr_t pc);
// The number of modules currently loaded.
size_t LoadedModules();

}  // namespace brisa::loader
