#include "lib/metrics/v3/client.h"

namespace metrics::v3 {
namespace {

class sdkClient final : public Client {
 public:
  explicit sdkClient(metrics_core::ClientPtr core) : core_(std::move(core)) {}
  void Close() override { core_->Close(); }
  void Flush() override { core_->Flush(); }
  MetricPtr NewMetric(const std::string& name, const std::vector<std::string>& tagNames) override {
    // The SDK hands back its no-op metric with the error; this facade reports none.
    return core_->NewMetric(name, tagNames).first;
  }

 private:
  metrics_core::ClientPtr core_;
};

}  // namespace

ClientPtr NewClient(metrics_core::ClientPtr core) { return std::make_shared<sdkClient>(std::move(core)); }

}  // namespace metrics::v3
