#include "lib/platform/logs/log_shipper.h"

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

}  // namespace

std::shared_ptr<LogShipper> DefaultLogShipper() {
  static const auto* shipper = new std::shared_ptr<LogShipper>(std::make_shared<UnlinkedShipper>());
  return *shipper;
}

}  // namespace platform::logs
