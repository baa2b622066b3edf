// The three kinds of sinks of the service logger. The logger calls Init on the thread that
// starts it and every other operation from its single worker, one call at a time, so
// implementations need no locks of their own.
#pragma once

#include <map>
#include <string>

#include "lib/base/error.h"
#include "lib/platform/logs/level.h"
#include "lib/platform/logs/record.h"

namespace platform::logs {

// Receives finished text lines.
class LogProvider {
 public:
  virtual ~LogProvider() = default;
  virtual base::Error Destroy() = 0;
  virtual base::Error Flush() = 0;
  virtual base::Error Init() = 0;
  virtual void SetLevel(Level level) = 0;
  virtual base::Error WriteMsg(const std::string& msg, Level level) = 0;
};

// Receives the message with its headers and key-values.
class KVLogProvider : public LogProvider {
 public:
  virtual base::Error WriteMsgKVs(Level level, const std::string& msg,
                                  const std::map<std::string, std::string>& headers,
                                  const std::map<std::string, std::string>& kvs) = 0;
};

// Receives whole records.
class LogProviderPlus {
 public:
  virtual ~LogProviderPlus() = default;
  virtual base::Error Destroy() = 0;
  virtual base::Error Flush() = 0;
  virtual base::Error Init() = 0;
  virtual logs::Level Level() = 0;
  virtual void SetLevel(logs::Level level) = 0;
  virtual base::Error Write(const LogMsg& msg) = 0;
  virtual base::Error WriteMsg(const std::string& msg, logs::Level level) = 0;
  // The provider's type name, by which the logger knows another package's agent provider.
  virtual std::string TypeName() const { return ""; }
};

}  // namespace platform::logs
