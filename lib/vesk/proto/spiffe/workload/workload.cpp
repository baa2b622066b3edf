#include "lib/vesk/proto/spiffe/workload/workload.h"

namespace vesk::proto::spiffe::workload {

std::unique_ptr<SpiffeWorkloadAPIClient> NewSpiffeWorkloadAPIClient(std::shared_ptr<grpc::Channel> conn) {
  return ::SpiffeWorkloadAPI::NewStub(std::move(conn));
}

void Register() {
  // Touching a descriptor makes the runtime build the file's descriptors now.
  (void)::JWTSVIDResponse::descriptor();
}

}  // namespace vesk::proto::spiffe::workload
