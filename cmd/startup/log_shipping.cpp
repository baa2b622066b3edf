#include "cmd/startup/log_shipping.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "lib/log_yard/wexsdk/msg.h"
#include "lib/log_yard/wexsdk/sender.h"
#include "lib/platform/logs/log_shipper.h"

namespace cmd::startup {
namespace {

// The agent provider's records as log-shipping messages for the per-task senders.
class WexsdkShipper : public platform::logs::LogShipper {
 public:
  void Init() override { log_yard::wexsdk::Init(); }
  base::Error Send(const std::string& taskName, std::string payload,
                   std::map<std::string, std::string> tags) override {
    auto m = std::make_shared<log_yard::wexsdk::Msg>();
    m->Payload = std::move(payload);
    m->Tags.reserve(tags.size());
    for (auto& [name, value] : tags) m->Tags.emplace(name, std::move(value));
    return log_yard::wexsdk::Send(taskName, std::move(m));
  }
  void GracefullyExit() override { log_yard::wexsdk::GracefullyExit(); }
};

}  // namespace

void InstallLogShipping() { platform::logs::SetLogShipper(std::make_shared<WexsdkShipper>()); }

}  // namespace cmd::startup
