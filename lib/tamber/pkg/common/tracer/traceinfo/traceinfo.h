// The per-request trace record: one timestamped slot per event kind, the
// sizes received and sent, the request's error and a fatal-error value. A
// record is written by the task serving the request; the lock lets tracer
// code on other tasks read the slots.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/tamber/pkg/common/tracer/stats/event.h"

namespace tamber::pkg::common::tracer::traceinfo {

class Event {
 public:
  virtual ~Event() = default;
  virtual const stats::Event* GetEvent() const = 0;
  virtual std::string Info() const = 0;
  virtual bool IsNil() const = 0;
  virtual stats::Status Status() const = 0;
  virtual base::Time Time() const = 0;
};

class HTTPStats {
 public:
  virtual ~HTTPStats() = default;
  virtual base::Error Error() = 0;
  // The recorded event, or null.
  virtual std::shared_ptr<const Event> GetEvent(const stats::Event& e) = 0;
  virtual stats::Level Level() = 0;
  virtual std::pair<bool, std::any> Panicked() = 0;
  virtual void Record(const stats::Event& e, stats::Status status, std::string info) = 0;
  virtual int RecvSize() = 0;
  virtual void Reset() = 0;
  virtual int SendSize() = 0;
  virtual void SetError(base::Error err) = 0;
  virtual void SetLevel(stats::Level level) = 0;
  virtual void SetPanicked(std::any x) = 0;
  virtual void SetRecvSize(int n) = 0;
  virtual void SetSendSize(int n) = 0;
};

class TraceInfo {
 public:
  virtual ~TraceInfo() = default;
  virtual void Reset() = 0;
  virtual HTTPStats* Stats() = 0;
};

std::unique_ptr<HTTPStats> NewHTTPStats();
std::unique_ptr<TraceInfo> NewTraceInfo();

}  // namespace tamber::pkg::common::tracer::traceinfo
