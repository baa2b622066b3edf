// A client of the SPIFFE Workload API: resolves the endpoint address of the local identity
// agent, opens a gRPC connection to it (non-blocking, no transport security) and fetches
// JWT-SVIDs for an audience. A Client may carry concurrent calls; its owner destroys it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/vesk/logger/logger.h"
#include "lib/vesk/proto/spiffe/workload/workload.h"
#include "lib/vesk/svid/jwtsvid/jwtsvid.h"


namespace vesk::workloadapi {

struct clientConfig {
  std::string address;  // after creation, the dial target
  logger::Logger* log = &logger::Null();
};

using ClientOption = std::function<void(clientConfig&)>;

// Sets the endpoint address ("unix:///path" or "tcp://ip:port").
ClientOption WithAddr(std::string addr);

// A failed gRPC call: "rpc error: code = <Code> desc = <message>".
class StatusError : public base::ErrorObject {
 public:
  StatusError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  std::string Message() const override;
  int Code() const { return code_; }

 private:
  int code_;
  std::string message_;
};

class Client {
 public:
  Client(std::shared_ptr<grpc::Channel> conn, std::unique_ptr<SpiffeWorkloadAPI::StubInterface> wlClient,
         clientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One FetchJWTSVID call for the audience and the extra audiences, each SVID parsed with
  // ParseInsecure; the first parse error fails the whole fetch. The call ends with ctx (its
  // deadline or its cancellation).
  base::Result<std::vector<svid::jwtsvid::SVID>> FetchJWTSVIDs(const base::Context& ctx,
                                                               const svid::jwtsvid::Params& params);
  const std::string& Target() const { return config_.address; }

 private:
  std::shared_ptr<grpc::Channel> conn_;
  std::unique_ptr<SpiffeWorkloadAPI::StubInterface> wlClient_;
  clientConfig config_;
};

// Applies the options, resolves the address (SPIFFE_ENDPOINT_SOCKET when none is given) and
// dials without waiting for the connection.
base::Result<std::unique_ptr<Client>> New(const base::Context& ctx, const std::vector<ClientOption>& options);

// The value of SPIFFE_ENDPOINT_SOCKET, when set.
std::optional<std::string> GetDefaultAddress();

// The dial target of an endpoint address, or the address error.
base::Result<std::string> parseTargetFromAddr(const std::string& addr);

// The SVIDs of a response, each parsed against the audience; none fails.
base::Result<std::vector<svid::jwtsvid::SVID>> parseJWTSVIDs(const ::JWTSVIDResponse& resp,
                                                             const std::vector<std::string>& audience);

}  // namespace vesk::workloadapi
