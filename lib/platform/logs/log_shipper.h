// The log-shipping client as the agent provider uses it: Init once, Send of one record under a
// task name (never waiting; a refused record is the client's to count), GracefullyExit to stop
// its senders. Implementations are safe for use from several threads.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/base/error.h"

namespace platform::logs {

class LogShipper {
 public:
  virtual ~LogShipper() = default;
  virtual void Init() = 0;
  // payload: the record's message; tags: its fixed tags and key-values.
  virtual base::Error Send(const std::string& taskName, std::string payload,
                           std::map<std::string, std::string> tags) = 0;
  virtual void GracefullyExit() = 0;
};

// The process's log-shipping client: the one SetLogShipper installed, otherwise one that refuses
// every record (a program without log shipping linked in).
std::shared_ptr<LogShipper> DefaultLogShipper();

// Installs the process's log-shipping client; the start-up calls it before the service logger
// starts.
void SetLogShipper(std::shared_ptr<LogShipper> shipper);

}  // namespace platform::logs
