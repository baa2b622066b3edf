// The logger interface of the SPIFFE client library and its Null logger, which writes nothing.
// Implementations are called from the client's callers' threads.
#pragma once

#include <string_view>

namespace vesk::logger {

class Logger {
 public:
  virtual ~Logger() = default;
  // Each receives a message already formatted by the caller.
  virtual void Debugf(std::string_view message) = 0;
  virtual void Infof(std::string_view message) = 0;
  virtual void Warnf(std::string_view message) = 0;
  virtual void Errorf(std::string_view message) = 0;
};

// The logger whose four operations do nothing; shared, never destroyed.
Logger& Null();

}  // namespace vesk::logger
