// The SPIFFE Workload API's messages and service, generated at build time from workload.proto
// (no package, so the messages are global types and the methods "/SpiffeWorkloadAPI/<name>").
// Stubs may carry concurrent calls; messages belong to one thread at a time.
#pragma once

#include <memory>

#include <grpcpp/channel.h>

#include "workload.grpc.pb.h"
#include "workload.pb.h"

namespace vesk::proto::spiffe::workload {

using SpiffeWorkloadAPIClient = ::SpiffeWorkloadAPI::StubInterface;

// The client stub of the service on the connection.
std::unique_ptr<SpiffeWorkloadAPIClient> NewSpiffeWorkloadAPIClient(std::shared_ptr<grpc::Channel> conn);

// Makes sure the file "workload.proto" and its twelve message types are in the protobuf
// runtime's generated pool; called once by the program's start-up.
void Register();

}  // namespace vesk::proto::spiffe::workload
