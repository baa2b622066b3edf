// ClientV4: the object-store core library's wrapped-client facade over a metrics SDK client.
// Pre-creation makes one SDK metric per definition (compact timer and timer field filter as
// the definition asks); emits look the series up by tag pairs and emit one value. Every
// operation may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "lib/kov-corelib/wrappermetrics/facade_client.h"
#include "lib/metrics_core/client.h"

namespace kov_corelib::wrappermetrics {

class ClientV4 final : public facadeClient {
 public:
  ClientV4(metrics_core::ClientPtr client, std::string prefix)
      : Client(std::move(client)), prefix_(std::move(prefix)) {}

  void close() override { Client->Close(); }
  void flush() override { Client->Flush(); }

  base::Error newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                        bool multiFieldTimer, const std::vector<std::string>& timerFields) override;

  metrics_core::ClientPtr Client;

 private:
  std::string prefix_;
};

}  // namespace kov_corelib::wrappermetrics
