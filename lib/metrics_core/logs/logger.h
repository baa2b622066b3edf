// MetricLogger: a logger over a line writer with one component logger per level slot (Debug,
// Info, Warn, Error, Fatal, and NoLevel without a level pair). Each record is the logger's own
// key-value pairs followed by the call's, written as one logfmt line after the logger's prefix
// ("[Metrics(v4)] " unless its maker names another). Values may be deferred: evaluated anew for
// every record. Loggers are not changed after construction and may be used from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/metrics_core/logs/writers/writers.h"

namespace metrics_core::logs {

// A key or a value: a text, or a deferred value.
using KV = std::variant<std::string, std::function<std::string()>>;

extern const base::Error errOddKeyValueCount;  // "the size of key-value list is odd"

class ComponentLogger {
 public:
  ComponentLogger(std::shared_ptr<writers::LineWriter> w, std::vector<KV> kvs,
                  std::string prefix = std::string(logPrefix))
      : w_(std::move(w)), kvs_(std::move(kvs)), prefix_(std::move(prefix)) {}
  // The logger's pairs and then these; an odd count writes nothing.
  base::Error Log(std::vector<KV> kvs) const;
  // The logger's pairs and then "msg" with the formatted message.
  template <class... Args>
  base::Error Logf(std::string_view format, const Args&... args) const {
    return Log({std::string("msg"), base::Sprintf(format, args...)});
  }

 private:
  std::shared_ptr<writers::LineWriter> w_;
  std::vector<KV> kvs_;
  std::string prefix_;
};

class MetricLogger {
 public:
  MetricLogger(std::shared_ptr<writers::LineWriter> w, std::vector<KV> keyValues,
               std::string prefix = std::string(logPrefix));
  const ComponentLogger& Debug() const { return loggers_[0]; }
  const ComponentLogger& Info() const { return loggers_[1]; }
  const ComponentLogger& Warn() const { return loggers_[2]; }
  const ComponentLogger& Error() const { return loggers_[3]; }
  const ComponentLogger& Fatal() const { return loggers_[4]; }  // does not end the process
  const ComponentLogger& NoLevel() const { return loggers_[5]; }
  const std::shared_ptr<writers::LineWriter>& writer() const { return w_; }

 private:
  std::shared_ptr<writers::LineWriter> w_;
  std::vector<ComponentLogger> loggers_;
};

std::shared_ptr<MetricLogger> NewLogger(std::shared_ptr<writers::LineWriter> w,
                                        std::vector<KV> keyValues,
                                        std::string prefix = std::string(logPrefix));
// "ts" (local time, 2006-01-02 15:04:05.000) and "caller" (file:line of the statement that
// called Debug, Info, Warn or Error) over standard output, or over a daily-rotated file.
// The copies of the logger in other metrics packages pass their own prefix.
std::shared_ptr<MetricLogger> NewDefaultLogger(std::string prefix = std::string(logPrefix));
std::shared_ptr<MetricLogger> NewDefaultFileLogger(const std::string& filename,
                                                   std::string prefix = std::string(logPrefix));

}  // namespace metrics_core::logs
