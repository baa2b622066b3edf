// What a migration engine needs of the management service: the operation checkout, through
// which it reports progress and receives its assigned actions. migrator::zelm::Client
// implements it; calls may run at the same time from different threads.
#pragma once

#include <memory>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator {

class CheckpointStore {
 public:
  virtual ~CheckpointStore() = default;
  virtual base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context& ctx, const manage_api::CheckoutOperationReq& req) = 0;
};

}  // namespace migrator
