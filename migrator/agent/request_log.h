// The agent's recent requests to the management service and its event log (status changes,
// engines started and dropped), kept in memory for the profiling server's "/debug/requests",
// "/debug/events" and "/debug/pprof/trace" pages. Bounded: the latest kRequestsKept requests of
// each family and the latest kEventsKept events. Safe from any thread (one mutex).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/base/time.h"

namespace migrator::agent {

inline constexpr size_t kRequestsKept = 100;
inline constexpr size_t kEventsKept = 500;

class RequestLog {
 public:
  // One finished request of a family ("zelm.Ping", ...), with its error if it failed.
  void AddRequest(const std::string& family, base::Time start, base::Duration elapsed, const base::Error& err);
  void AddEvent(std::string text, bool isError = false);

  // HTML pages: the families with their counts, errors and latest requests (newest first); the
  // events (newest first). Texts are HTML-escaped.
  std::string RequestsPage() const;
  std::string EventsPage() const;
  // The kept requests as complete events and the events as instant events of the Chrome
  // trace-event format: {"traceEvents":[...],"displayTimeUnit":"ms"}, times in microseconds.
  base::Result<std::string> TraceEvents() const;

 private:
  struct request {
    base::Time start;
    base::Duration elapsed;
    std::string err;
  };
  struct family {
    uint64_t total = 0;
    uint64_t failed = 0;
    std::deque<request> latest;  // oldest first
  };
  struct event {
    base::Time when;
    std::string text;
    bool isError = false;
  };

  mutable std::mutex mu_;
  std::map<std::string, family> families_;  // guarded by mu_
  std::deque<event> events_;                // guarded by mu_, oldest first
};

}  // namespace migrator::agent
