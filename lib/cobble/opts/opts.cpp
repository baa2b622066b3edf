// Start-up reading and checking of the codec's inline limits.
#include "lib/cobble/opts/opts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lib/base/panic.h"
#include "lib/base/strconv.h"

namespace cobble::opts {
namespace {

// Starting from the defaults gives the getters usable values even before Init has run.
std::atomic<int64_t> gMaxInlineDepth{_DefaultMaxInlineDepth};
std::atomic<int64_t> gMaxInlineILSize{_DefaultMaxInlineILSize};

}  // namespace

int64_t MaxInlineDepth() { return gMaxInlineDepth.load(std::memory_order_relaxed); }
int64_t MaxInlineILSize() { return gMaxInlineILSize.load(std::memory_order_relaxed); }

int64_t parseOrDefault(std::string_view key, int64_t def, int64_t min) {
  const std::string name(key);
  const char* text = std::getenv(name.c_str());
  if (text == nullptr || *text == 0) return def;
  base::Result<uint64_t> parsed = base::ParseUint(text, 0, 64);
  if (!parsed.ok()) base::ThrowPanic("cobble: invalid value for " + name);
  const int64_t v = static_cast<int64_t>(*parsed);
  // The bound itself is refused, so a min of 1 makes 2 the least accepted value. Input above the
  // signed range turns negative in the cast and is caught here. The default returned earlier skips
  // this check.
  if (v <= min) base::ThrowPanic("cobble: value too small for " + name);
  return v;
}

void Init() {
  // The depth is stored before the size is parsed, so a bad size raises with the new depth already
  // in place.
  gMaxInlineDepth.store(parseOrDefault("COBBLE_MAX_INLINE_DEPTH", _DefaultMaxInlineDepth, 1));
  gMaxInlineILSize.store(parseOrDefault("COBBLE_MAX_INLINE_IL_SIZE", _DefaultMaxInlineILSize, 256));
}

void InitOrExit() {
  try {
    Init();
  } catch (const base::Panic& p) {
    std::string text = std::string(p.what()) + "\n";
    (void)!write(STDERR_FILENO, text.data(), text.size());
    // Ends at once, without running exit handlers or static destructors.
    _exit(2);
  }
}

}  // namespace cobble::opts
