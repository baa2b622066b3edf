#include "lib/platform/logs/log_shipper.h"

#include <mutex>

namespace platform::logs {
namespace {

// Stands in while no log-shipping client is linked into the program: every record is refused.
class UnlinkedShipper : public LogShipper {
 public:
  void Init() override {}
  base::Error Send(const std::string&, std::string, std::map<std::string, std::string>) override {
    return base::New("log shipping is not available in this build");
  }
  void GracefullyExit() override {}
};

std::mutex mu;
std::shared_ptr<LogShipper>& installed() {
  static auto* shipper = new std::shared_ptr<LogShipper>(std::make_shared<UnlinkedShipper>());
  return *shipper;
}

}  // namespace

std::shared_ptr<LogShipper> DefaultLogShipper() {
  std::lock_guard<std::mutex> g(mu);
  return installed();
}

void SetLogShipper(std::shared_ptr<LogShipper> shipper) {
  std::lock_guard<std::mutex> g(mu);
  installed() = std::move(shipper);
}

}  // namespace platform::logs
