#include "lib/log_yard/wexsdk/send_counter.h"

#include <map>
#include <mutex>
#include <utility>

namespace log_yard::wexsdk {

namespace {

struct Counts {
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, uint64_t> byOutcome;
};

Counts& counts() {
  static Counts* c = new Counts;  // lives until exit: senders may count while others end
  return *c;
}

}  // namespace

void emitSendCounter(const std::string& taskName, uint64_t n, const OutcomeTag& tag) {
  Counts& c = counts();
  std::lock_guard lk(c.mu);
  c.byOutcome[{taskName, std::string(tag.reason)}] += n;
}

uint64_t SendCount(const std::string& taskName, std::string_view reason) {
  Counts& c = counts();
  std::lock_guard lk(c.mu);
  auto it = c.byOutcome.find({taskName, std::string(reason)});
  return it == c.byOutcome.end() ? 0 : it->second;
}

}  // namespace log_yard::wexsdk
