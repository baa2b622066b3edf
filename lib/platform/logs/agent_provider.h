// The agent provider: ships each key-value record with its fixed tags to the host's log agent
// through the log-shipping client. Called by the logger's single worker; no locks.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/platform/logs/log_shipper.h"
#include "lib/platform/logs/provider.h"

namespace platform::logs {

// The word shipped as "_language".
inline constexpr const char* kLanguage = "cpp";

class AgentProvider : public KVLogProvider {
 public:
  explicit AgentProvider(std::shared_ptr<LogShipper> shipper) : shipper_(std::move(shipper)) {}

  // Takes the process id, then starts the log-shipping client.
  base::Error Init() override;
  void SetLevel(Level level) override { level_ = level; }
  base::Error WriteMsg(const std::string&, Level) override { return nullptr; }
  base::Error WriteMsgKVs(Level level, const std::string& msg,
                          const std::map<std::string, std::string>& headers,
                          const std::map<std::string, std::string>& kvs) override;
  // Stops and forgets the client's senders.
  base::Error Destroy() override;
  base::Error Flush() override { return nullptr; }

 private:
  std::shared_ptr<LogShipper> shipper_;
  Level level_ = 0;
  bool isRPCLog_ = false;
  std::string pid_;
};

std::shared_ptr<AgentProvider> NewAgentProvider(std::shared_ptr<LogShipper> shipper);

}  // namespace platform::logs
