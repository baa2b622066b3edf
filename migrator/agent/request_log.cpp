/*
 * Keeps finished requests and events in memory and renders them on demand as HTML pages or as
 * JSON. The two add methods append under the mutex and trim at once, so the deques stay bounded
 * between calls, while the per-family counters go on growing. The page methods hold the same mutex
 * until the whole text is built. The trace method copies entries under it and encodes them after
 * release.
 */
#include "migrator/agent/request_log.h"

#include <unistd.h>

#include <optional>
#include <vector>

#include "lib/base/fmt.h"
#include "lib/base/html.h"
#include "lib/brisa/brisa.h"
#include "lib/rtype/record.h"

namespace migrator::agent {

namespace {

// Members are capitalised: the JSON codec writes only exported (upper-case) fields.
struct traceArgs {
  // Empty for a request that succeeded or an event that is no error; the key is then left out and
  // "args" is an empty object.
  std::string Error;
};
RTYPE_RECORD(traceArgs, RTYPE_FIELD(Error, R"(json:"error,omitempty")"));

// One entry of the Chrome trace-event format.
struct traceEvent {
  std::string Name;
  std::string Cat;
  std::string Ph;
  int64_t Ts = 0;
  // Unset for instant events, which have no length.
  std::optional<int64_t> Dur;
  // The scope of an instant event, "p" for the whole process; empty on requests and so not
  // written.
  std::string S;
  int64_t Pid = 0;
  int64_t Tid = 0;
  traceArgs Args;
};
RTYPE_RECORD(traceEvent, RTYPE_FIELD(Name, R"(json:"name")"), RTYPE_FIELD(Cat, R"(json:"cat")"),
             RTYPE_FIELD(Ph, R"(json:"ph")"), RTYPE_FIELD(Ts, R"(json:"ts")"), RTYPE_FIELD(Dur, R"(json:"dur,omitempty")"),
             RTYPE_FIELD(S, R"(json:"s,omitempty")"), RTYPE_FIELD(Pid, R"(json:"pid")"), RTYPE_FIELD(Tid, R"(json:"tid")"),
             RTYPE_FIELD(Args, R"(json:"args")"));

struct traceDocument {
  std::vector<traceEvent> TraceEvents;
  std::string DisplayTimeUnit = "ms";
};
RTYPE_RECORD(traceDocument, RTYPE_FIELD(TraceEvents, R"(json:"traceEvents")"),
             RTYPE_FIELD(DisplayTimeUnit, R"(json:"displayTimeUnit")"));

std::string stamp(base::Time t) { return t.Format("2006-01-02 15:04:05.000000"); }

}  // namespace

void RequestLog::AddRequest(const std::string& name, base::Time start, base::Duration elapsed, const base::Error& err) {
  std::lock_guard<std::mutex> g(mu_);
  // The first request of a name creates its family here with zero counts.
  family& f = families_[name];
  ++f.total;
  if (err) ++f.failed;
  f.latest.push_back({start, elapsed, err ? err.Message() : std::string()});
  // One entry came in, so dropping one is enough: the 101st request pushes out the oldest while
  // total stays 101.
  if (f.latest.size() > kRequestsKept) f.latest.pop_front();
}

void RequestLog::AddEvent(std::string text, bool isError) {
  std::lock_guard<std::mutex> g(mu_);
  // The clock is read under the lock, so entries queue in the order their times were taken.
  events_.push_back({base::Now(), std::move(text), isError});
  if (events_.size() > kEventsKept) events_.pop_front();
}

std::string RequestLog::RequestsPage() const {
  std::lock_guard<std::mutex> g(mu_);
  std::string b = "<html><head><title>/debug/requests</title></head><body>\n<h1>Requests to the management service</h1>\n";
  if (families_.empty()) b += "<p>No request yet.</p>\n";
  for (const auto& [name, f] : families_) {
    // The counts cover the log's whole life, so failed can exceed the number of error rows below.
    base::AppendSprintf(b, "<h2>%s</h2>\n<p>%d requests, %d failed; the latest %d, newest first:</p>\n",
                        base::HTMLEscapeString(name), f.total, f.failed, static_cast<int64_t>(f.latest.size()));
    b += "<table border=\"1\"><tr><th>Start</th><th>Elapsed</th><th>Error</th></tr>\n";
    for (auto it = f.latest.rbegin(); it != f.latest.rend(); ++it) {
      base::AppendSprintf(b, "<tr><td>%s</td><td>%s</td><td>%s</td></tr>\n", stamp(it->start), it->elapsed.String(),
                          base::HTMLEscapeString(it->err));
    }
    b += "</table>\n";
  }
  b += "</body></html>\n";
  return b;
}

std::string RequestLog::EventsPage() const {
  std::lock_guard<std::mutex> g(mu_);
  std::string b = "<html><head><title>/debug/events</title></head><body>\n<h1>Agent events</h1>\n";
  if (events_.empty()) b += "<p>No event yet.</p>\n";
  b += "<table border=\"1\"><tr><th>When</th><th>Event</th></tr>\n";
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    base::AppendSprintf(b, "<tr><td>%s</td><td>%s%s</td></tr>\n", stamp(it->when), it->isError ? "error: " : "",
                        base::HTMLEscapeString(it->text));
  }
  b += "</table>\n</body></html>\n";
  return b;
}

base::Result<std::string> RequestLog::TraceEvents() const {
  traceDocument doc;
  const int64_t pid = getpid();
  {
    std::lock_guard<std::mutex> g(mu_);
    int64_t tid = 0;
    for (const auto& [name, f] : families_) {
      // Rows start at 1 because events use 0. They follow the map's name order, so a new family
      // that sorts earlier shifts the later ones in the next trace.
      ++tid;  // one row per family
      for (const auto& r : f.latest) {
        // Filled by position: the values must keep the member order of traceEvent.
        doc.TraceEvents.push_back(
            {name, "zelm", "X", r.start.UnixMicro(), r.elapsed.Microseconds(), "", pid, tid, {r.err}});
      }
    }
    for (const auto& e : events_) {
      doc.TraceEvents.push_back({e.text, "agent", "i", e.when.UnixMicro(), std::nullopt, "p", pid, 0,
                                 {e.isError ? e.text : std::string()}});
    }
  }
  return brisa::ConfigStd().Marshal(doc);
}

}  // namespace migrator::agent
