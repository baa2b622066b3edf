#include "lib/brisa/loader/loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>

#include "lib/base/regular_file.h"
#include "lib/brisa/loader/exec_pages.h"

namespace brisa::loader {

// One loaded function with its pages; registered by address while it lives.
class Module {
 public:
  Module(std::unique_ptr<ExecPages> pages, std::string func, std::string module, Pcdata pcsp)
      : pages_(std::move(pages)),
        func_(std::move(func)),
        module_(std::move(module)),
        pcsp_(std::move(pcsp)) {}
  ~Module();

  uintptr_t Start() const { return pages_->Start(); }
  size_t Size() const { return pages_->CodeSize(); }
  const std::string& Func() const { return func_; }
  const std::string& Name() const { return module_; }
  const Pcdata& Pcsp() const { return pcsp_; }

 private:
  std::unique_ptr<ExecPages> pages_;
  std::string func_;
  std::string module_;
  Pcdata pcsp_;
};

namespace {

// Code address to module, for FunctionNameAt.
struct Registry {
  std::mutex mu;
  std::map<uintptr_t, const Module*> by_start;
};

// Made in place on first use, which allocates nothing and so cannot fail (a module's destructor
// uses it while a failed load unwinds); never destroyed, as modules may outlive static
// destruction.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* r = new (storage) Registry();
  return *r;
}

std::atomic<bool> perf_map_on{false};
std::mutex perf_map_mu;

void writePerfMapLine(const Module& m) {
  std::lock_guard<std::mutex> lock(perf_map_mu);
  // The map's name in /tmp is known to every user: a link or FIFO planted there is refused.
  base::Result<int> fd = base::OpenRegularFile(PerfMapPath(), O_WRONLY | O_CREAT | O_APPEND, {.mode = 0600});
  if (!fd.ok()) return;  // profiling aid only: a missing map never stops a load
  FILE* f = ::fdopen(*fd, "a");
  if (f == nullptr) {
    ::close(*fd);
    return;
  }
  std::fprintf(f, "%lx %zx %s\n", static_cast<unsigned long>(m.Start()), m.Size(),
               m.Func().c_str());
  std::fclose(f);
}

}  // namespace

Module::~Module() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.by_start.erase(Start());
}

uintptr_t Function::Entry() const { return module_ ? module_->Start() : 0; }
size_t Function::Size() const { return module_ ? module_->Size() : 0; }

const std::string& Function::Name() const {
  static const std::string empty;
  return module_ ? module_->Func() : empty;
}

const std::string& Function::ModuleName() const {
  static const std::string empty;
  return module_ ? module_->Name() : empty;
}

const Pcdata& Function::Pcsp() const {
  static const Pcdata empty;
  return module_ ? module_->Pcsp() : empty;
}

base::Result<Function> Loader::LoadOne(std::string_view text, std::string_view funcName,
                                       int64_t frameSize, int64_t argSize, Pcdata pcsp) const {
  (void)frameSize;  // the frame's depth comes from pcsp
  (void)argSize;
  auto pages = ExecPages::Make(text);
  if (!pages.ok()) return pages.err();
  auto m = std::make_shared<const Module>(std::move(*pages), std::string(funcName),
                                          Name + std::string(funcName), std::move(pcsp));
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    r.by_start[m->Start()] = m.get();
  }
  if (perf_map_on.load(std::memory_order_relaxed)) writePerfMapLine(*m);
  return Function(std::move(m));
}

void SetPerfMap(bool on) { perf_map_on.store(on, std::memory_order_relaxed); }

std::string PerfMapPath() { return "/tmp/perf-" + std::to_string(getpid()) + ".map"; }

std::string FunctionNameAt(uintptr_t pc) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.by_start.upper_bound(pc);
  if (it == r.by_start.begin()) return "";
  --it;
  const Module* m = it->second;
  if (pc >= m->Start() + m->Size()) return "";
  return m->Func();
}

size_t LoadedModules() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.by_start.size();
}

}  // namespace brisa::loader
