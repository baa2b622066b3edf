// The once-only flag and the text of the slow-path warning.
#include "lib/cobble/apache_monitor/monitor.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "lib/base/panic.h"

namespace cobble::apache_monitor {
namespace {

std::atomic<uint32_t> done{0};
std::mutex sinkMu;
Sink& CurrentSink() {
  static Sink* s = new Sink();
  return *s;
}

}  // namespace

void SetSink(Sink sink) {
  std::lock_guard<std::mutex> lock(sinkMu);
  CurrentSink() = std::move(sink);
}

bool Done() { return done.load() == 1; }

void WarningApache(std::string_view record) {
  uint32_t expected = 0;
  if (!done.compare_exchange_strong(expected, 1)) return;
  std::string text = "[Rellix Apache Codec Warning] " + std::string(record) +
                     " is using apache codec, please disable it. \n"
                     "只是强提示，没实际影响，详见: the codec notes of the rellix framework. \n"
                     " Stack: " +
                     base::CurrentStack() + "\n";
  Sink sink;
  {
    std::lock_guard<std::mutex> lock(sinkMu);
    sink = CurrentSink();
  }
  if (sink) {
    sink(record, text);
  } else {
    std::fprintf(stderr, "%s", text.c_str());
  }
}

}  // namespace cobble::apache_monitor
