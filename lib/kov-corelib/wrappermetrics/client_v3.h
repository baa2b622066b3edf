// ClientV3: the object-store core library's wrapped-client facade over a client of the
// version-3 metrics facade. Pre-creation makes one metric per definition with its tag names
// (the facade reports no error and takes no timer options); emits look the series up by tag
// pairs and emit one value. Every operation may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "lib/kov-corelib/wrappermetrics/facade_client.h"
#include "lib/metrics/v3/client.h"

namespace kov_corelib::wrappermetrics {

class ClientV3 final : public facadeClient {
 public:
  ClientV3(metrics::v3::ClientPtr client, std::string prefix)
      : Client(std::move(client)), prefix_(std::move(prefix)) {}

  void close() override { Client->Close(); }
  void flush() override { Client->Flush(); }

  // Never refused: the multi-field timer switch and the timer fields do not apply here.
  base::Error newMetric(const std::string& name, const std::vector<std::string>& tagNames,
                        bool multiFieldTimer, const std::vector<std::string>& timerFields) override;

  metrics::v3::ClientPtr Client;

 private:
  std::string prefix_;
};

}  // namespace kov_corelib::wrappermetrics
