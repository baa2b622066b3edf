// What the agent needs of the management service: the heartbeat, the task checkout and the
// operation checkout. migrator::zelm::Client implements it; every call may run at the same time
// from different threads.
#pragma once

#include <memory>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "rellix_gen/manage_api/manage_api.h"

namespace migrator::agent {

class ZELMClient {
 public:
  virtual ~ZELMClient() = default;
  virtual base::Result<std::shared_ptr<manage_api::PingResp>> Ping(const base::Context& ctx,
                                                                   const manage_api::PingReq& req) = 0;
  virtual base::Result<std::shared_ptr<manage_api::CheckoutTaskResp>> CheckoutTask(
      const base::Context& ctx, const manage_api::CheckoutTaskReq& req) = 0;
  virtual base::Result<std::shared_ptr<manage_api::CheckoutOperationResp>> CheckoutOperation(
      const base::Context& ctx, const manage_api::CheckoutOperationReq& req) = 0;
};

}  // namespace migrator::agent
