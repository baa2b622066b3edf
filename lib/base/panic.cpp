#include "lib/base/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace base {

namespace {

// Function symbols of the main executable, read once from its ELF symbol table (.symtab, which
// also holds static functions; .dynsym when the file is stripped). Shared libraries are
// resolved with dladdr instead. The mapping of the file is kept for the life of the process.
class ExeSymbols {
 public:
  static const ExeSymbols& Get() {
    static const ExeSymbols* table = new ExeSymbols();  // never destroyed: used by late threads
    return *table;
  }

  // True when pc lies in a loaded segment of the main executable.
  bool Contains(uintptr_t pc) const {
    for (const auto& [lo, hi] : segments_) {
      if (pc >= lo && pc < hi) return true;
    }
    return false;
  }

  // The mangled name of the function that holds pc, with pc's offset into it; nullptr if none.
  const char* Find(uintptr_t pc, uintptr_t* offset) const {
    uintptr_t file_addr = pc - bias_;
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), file_addr,
                               [](uintptr_t a, const Symbol& s) { return a < s.start; });
    // Symbols may nest (aliases of different sizes), so look a few entries back.
    for (int steps = 0; it != symbols_.begin() && steps < 16; ++steps) {
      --it;
      if (file_addr < it->start + it->size) {
        *offset = file_addr - it->start;
        return it->name;
      }
    }
    return nullptr;
  }

  const std::string& path() const { return path_; }
  uintptr_t bias() const { return bias_; }

 private:
  struct Symbol {
    uintptr_t start;
    uintptr_t size;
    const char* name;
  };

  ExeSymbols() {
    FindSegments();
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) path_.assign(buf, static_cast<size_t>(n));
    LoadSymbols();
  }

  void FindSegments() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
          auto* self = static_cast<ExeSymbols*>(data);
          // The first object reported is the main program.
          self->bias_ = info->dlpi_addr;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& ph = info->dlpi_phdr[i];
            if (ph.p_type != PT_LOAD) continue;
            uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
            self->segments_.emplace_back(lo, lo + ph.p_memsz);
          }
          return 1;
        },
        this);
  }

  void LoadSymbols() {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) return;
    const auto* base = static_cast<const uint8_t*>(map);
    size_t size = static_cast<size_t>(st.st_size);
    if (!ReadTable(base, size, SHT_SYMTAB)) ReadTable(base, size, SHT_DYNSYM);
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  }

  // Collects the function symbols of the first section of the given type; false if none.
  bool ReadTable(const uint8_t* file, size_t size, uint32_t type) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, file, sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > size ||
        (size - eh.e_shoff) / sizeof(Elf64_Shdr) < eh.e_shnum) {
      return false;
    }
    auto section = [&](size_t i) {
      Elf64_Shdr sh;
      std::memcpy(&sh, file + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
      return sh;
    };
    auto in_file = [&](const Elf64_Shdr& sh) {
      return sh.sh_offset <= size && sh.sh_size <= size - sh.sh_offset;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
      Elf64_Shdr sh = section(i);
      if (sh.sh_type != type || sh.sh_link >= eh.e_shnum || sh.sh_entsize != sizeof(Elf64_Sym) ||
          !in_file(sh)) {
        continue;
      }
      Elf64_Shdr strtab = section(sh.sh_link);
      if (!in_file(strtab) || strtab.sh_size == 0 ||
          file[strtab.sh_offset + strtab.sh_size - 1] != '\0') {
        continue;
      }
      const char* names = reinterpret_cast<const char*>(file + strtab.sh_offset);
      size_t count = sh.sh_size / sizeof(Elf64_Sym);
      for (size_t k = 0; k < count; ++k) {
        Elf64_Sym sym;
        std::memcpy(&sym, file + sh.sh_offset + k * sizeof(Elf64_Sym), sizeof sym);
        int kind = ELF64_ST_TYPE(sym.st_info);
        if ((kind != STT_FUNC && kind != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF ||
            sym.st_value == 0 || sym.st_size == 0 || sym.st_name >= strtab.sh_size) {
          continue;
        }
        symbols_.push_back({sym.st_value, sym.st_size, names + sym.st_name});
      }
      return true;
    }
    return false;
  }

  uintptr_t bias_ = 0;
  std::vector<std::pair<uintptr_t, uintptr_t>> segments_;
  std::string path_;
  std::vector<Symbol> symbols_;
};

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string text(out);
  std::free(out);
  return text;
}

std::string Hex(uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%jx", static_cast<uintmax_t>(v));
  return buf;
}

struct Frame {
  std::string function;  // demangled, or empty when unknown
  uintptr_t function_offset = 0;
  std::string module;
  uintptr_t module_offset = 0;
};

Frame Symbolize(uintptr_t pc) {
  Frame f;
  const ExeSymbols& exe = ExeSymbols::Get();
  if (exe.Contains(pc)) {
    f.module = exe.path();
    f.module_offset = pc - exe.bias();
    uintptr_t off = 0;
    if (const char* name = exe.Find(pc, &off)) {
      f.function = Demangle(name);
      f.function_offset = off;
    }
    return f;
  }
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(pc), &info) != 0) {
    if (info.dli_fname != nullptr) f.module = info.dli_fname;
    f.module_offset = pc - reinterpret_cast<uintptr_t>(info.dli_fbase);
    if (info.dli_sname != nullptr) {
      f.function = Demangle(info.dli_sname);
      f.function_offset = pc - reinterpret_cast<uintptr_t>(info.dli_saddr);
    }
  }
  return f;
}

// Frames of the panic machinery itself, left out of the top of a stack.
bool IsInternalFrame(std::string_view function) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      "base::detail::CaptureStack", "base::CurrentStack", "base::Panic::Panic",
      "base::ThrowPanic",           "base::DescribePanic",
      "base::ReportPanicToStderr",
  };
  for (std::string_view p : kPrefixes) {
    if (function.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace

std::string FunctionNameAt(uintptr_t pc) { return Symbolize(pc).function; }

namespace detail {

// The raw return addresses of one thread's stack, turned into text on first use.
class CapturedStack {
 public:
  explicit CapturedStack(std::vector<void*> frames) : frames_(std::move(frames)), tid_(gettid()) {}

  const std::string& Text() {
    std::call_once(once_, [this] { text_ = Format(); });
    return text_;
  }

 private:
  std::string Format() const {
    std::vector<Frame> frames;
    frames.reserve(frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) {
      uintptr_t pc = reinterpret_cast<uintptr_t>(frames_[i]);
      // A return address points after the call; look up the call instruction itself and
      // report the offsets of the return address.
      uintptr_t back = i == 0 ? 0 : 1;
      Frame f = Symbolize(pc - back);
      f.function_offset += back;
      f.module_offset += back;
      frames.push_back(std::move(f));
    }
    std::string out = "thread " + std::to_string(tid_) + " [running]:\n";
    size_t n = 0;
    for (size_t i = FirstCallerFrame(frames); i < frames.size(); ++i) {
      const Frame& f = frames[i];
      out += "  #" + std::to_string(n++) + " ";
      out += f.function.empty() ? "??" : f.function + "+" + Hex(f.function_offset);
      out += " [" + (f.module.empty() ? std::string("??") : f.module) + "+" +
             Hex(f.module_offset) + "]\n";
    }
    return out;
  }

  // The first frame outside the capture machinery. Frames above the capture itself (a
  // sanitizer's interceptor of backtrace) go too.
  static size_t FirstCallerFrame(const std::vector<Frame>& frames) {
    size_t first = 0;
    for (size_t i = 0; i < frames.size() && i < 8; ++i) {
      if (frames[i].function.rfind("base::detail::CaptureStack", 0) == 0) first = i + 1;
    }
    while (first < frames.size() && IsInternalFrame(frames[first].function)) ++first;
    return first;
  }

  std::vector<void*> frames_;
  pid_t tid_;
  std::once_flag once_;
  std::string text_;
};

// Captures the calling thread's return addresses (cheap: no symbol lookup).
[[gnu::noinline]] std::shared_ptr<CapturedStack> CaptureStack() {
  std::vector<void*> frames(128);
  for (;;) {
    int n = backtrace(frames.data(), static_cast<int>(frames.size()));
    if (static_cast<size_t>(n) < frames.size() || frames.size() >= 16384) {
      frames.resize(static_cast<size_t>(n));
      break;
    }
    frames.resize(frames.size() * 2);
  }
  return std::make_shared<CapturedStack>(std::move(frames));
}

}  // namespace detail

namespace {

std::string Cut(std::string s, size_t max_bytes) {
  if (s.size() > max_bytes) s.resize(max_bytes);
  return s;
}

}  // namespace

std::string CurrentStack(size_t max_bytes) {
  return Cut(detail::CaptureStack()->Text(), max_bytes);
}

Panic::Panic(std::string value) : value_(std::move(value)), stack_(detail::CaptureStack()) {}

Panic::Panic(Error err)
    : value_(err.Message()), err_(std::move(err)), stack_(detail::CaptureStack()) {}

const std::string& Panic::Stack() const { return stack_->Text(); }

void ThrowPanic(std::string value) { throw Panic(std::move(value)); }

void ThrowPanic(Error err) { throw Panic(std::move(err)); }

PanicInfo DescribePanic(std::exception_ptr e, size_t max_stack_bytes) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    return {p.Value(), Cut(p.Stack(), max_stack_bytes)};
  } catch (const std::exception& x) {
    return {x.what(), CurrentStack(max_stack_bytes)};
  } catch (...) {
    return {"unknown exception", CurrentStack(max_stack_bytes)};
  }
}

void ReportPanicToStderr(std::exception_ptr e) {
  PanicInfo info = DescribePanic(std::move(e));
  std::string text = "PanicError: " + info.value + "\nPanicStack: " + info.stack + "\n";
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Catching the unwinding of pthread_exit binds a reference to a null object, which the
// undefined-behaviour checker would flag; it is never used.
__attribute__((no_sanitize("null"))) void RunAndReportPanics(const std::function<void()>& fn) {
  try {
    fn();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    ReportPanicToStderr(std::current_exception());
  }
}

}  // namespace base
