#include "lib/platform/logs/agent_provider.h"

#include <unistd.h>

namespace platform::logs {

std::shared_ptr<AgentProvider> NewAgentProvider(std::shared_ptr<LogShipper> shipper) {
  return std::make_shared<AgentProvider>(std::move(shipper));
}

base::Error AgentProvider::Init() {
  pid_ = std::to_string(::getpid());
  shipper_->Init();
  return nullptr;
}

base::Error AgentProvider::Destroy() {
  shipper_->GracefullyExit();
  return nullptr;
}

base::Error AgentProvider::WriteMsgKVs(Level level, const std::string& msg,
                                       const std::map<std::string, std::string>& headers,
                                       const std::map<std::string, std::string>& kvs) {
  if (level < level_) return nullptr;
  auto header = [&headers](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  std::map<std::string, std::string> tags(kvs);
  tags["_level"] = header("level");
  tags["_ts"] = header("timestamp");
  tags["_host"] = header("host");
  tags["_language"] = kLanguage;
  tags["_brast"] = header("brast");
  tags["_cluster"] = header("cluster");
  tags["_logid"] = header("logid");
  tags["_deployStage"] = header("stage");
  tags["_podName"] = header("pod_name");
  tags["_process"] = pid_;
  tags["_version"] = "v1(7)";
  tags["_location"] = header("location");
  tags["_spanID"] = header("span_id");
  tags["_taskName"] = isRPCLog_ ? "_rpc" : header("brast");
  std::string taskName = tags["_taskName"];
  (void)shipper_->Send(taskName, msg, std::move(tags));
  return nullptr;
}

}  // namespace platform::logs
