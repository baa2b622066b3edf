#include "lib/tamber/pkg/protocol/server_date.h"

#include <time.h>

#include <atomic>

#include "lib/base/atomic_shared_ptr.h"
#include "lib/base/time.h"
#include "lib/tamber/internal/bytesconv/bytesconv.h"

namespace tamber::pkg::protocol {

namespace {

struct DateCache {
  base::AtomicSharedPtr<const std::string> value;
  std::atomic<int64_t> second{-1};
};

DateCache& Cache() {
  static auto* cache = new DateCache();  // lives to the end of the process
  return *cache;
}

int64_t NowSecond() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

void refreshAt(int64_t second) {
  auto b = std::make_shared<std::string>();
  b->reserve(29);
  internal::bytesconv::AppendHTTPDate(*b, base::Time::Unix(second, 0));
  Cache().value.store(std::move(b));
  Cache().second.store(second, std::memory_order_release);
}

}  // namespace

void refreshServerDate() { refreshAt(NowSecond()); }

void UpdateServerDate() { refreshServerDate(); }

ServerDateText ServerDateNow() {
  thread_local int64_t second = -1;
  thread_local std::string text;
  // The coarse clock is a plain read of the kernel's last tick (a few milliseconds old at
  // most), which is exact enough for a text of whole seconds.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  const int64_t now = ts.tv_sec;
  if (now != second) {
    text.clear();
    internal::bytesconv::AppendHTTPDate(text, base::Time::Unix(now, 0));
    second = now;
  }
  return {text, now};
}

std::shared_ptr<const std::string> ServerDate() {
  DateCache& c = Cache();
  int64_t now = NowSecond();
  if (c.second.load(std::memory_order_acquire) != now) refreshAt(now);
  return c.value.load();
}

}  // namespace tamber::pkg::protocol
