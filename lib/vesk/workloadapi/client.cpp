/*
 * Creates Workload API clients and fetches JWT-SVIDs through them. New applies the options, turns
 * the address into a dial target and builds the channel and stub. FetchJWTSVIDs then ties one
 * blocking call to the caller's context and hands the reply to parseJWTSVIDs. Call failures come
 * back as StatusError, while address and token errors keep their own text.
 */
#include "lib/vesk/workloadapi/client.h"

#include <chrono>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "lib/base/fmt.h"
#include "lib/vesk/proto/spiffe/workload/workload.h"

namespace vesk::workloadapi {
namespace {

// The table is indexed by the numeric gRPC status code, 0 to 16, so the order of its entries must
// not change: 7 gives "PermissionDenied". Numbers outside the table give "Unknown".
const char* codeName(int code) {
  static const char* const kNames[] = {"OK",       "Canceled",          "Unknown",          "InvalidArgument",
                                       "DeadlineExceeded", "NotFound",  "AlreadyExists",    "PermissionDenied",
                                       "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
                                       "Unimplemented", "Internal",    "Unavailable",      "DataLoss",
                                       "Unauthenticated"};
  if (code >= 0 && code < static_cast<int>(std::size(kNames))) return kNames[code];
  return "Unknown";
}

// Replaces the configured address with its dial target. The environment is read only when no
// option gave an address; a variable set to an empty string then fails in the address parser and
// not as unconfigured.
base::Error setAddress(clientConfig& c) {
  if (c.address.empty()) {
    auto def = GetDefaultAddress();
    if (!def) return base::New("workload endpoint socket address is not configured");
    c.address = *def;
  }
  auto target = parseTargetFromAddr(c.address);
  if (!target.ok()) return target.err();
  c.address = std::move(target).value();
  return nullptr;
}

// The steady-clock deadline of a context as a wall-clock point for gRPC.
std::chrono::system_clock::time_point wallDeadline(std::chrono::steady_clock::time_point d) {
  // The two clocks have unrelated starting points, so only the time left is carried over: a
  // deadline 300 ms away becomes the wall clock's now plus 300 ms. A deadline already past gives a
  // point in the past.
  auto left = d - std::chrono::steady_clock::now();
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
}

}  // namespace

std::string StatusError::Message() const {
  return base::Sprintf("rpc error: code = %s desc = %s", codeName(code_), message_);
}

ClientOption WithAddr(std::string addr) {
  return [addr = std::move(addr)](clientConfig& c) { c.address = addr; };
}

Client::Client(std::shared_ptr<grpc::Channel> conn, std::unique_ptr<SpiffeWorkloadAPI::StubInterface> wlClient,
               clientConfig config)
    : conn_(std::move(conn)), wlClient_(std::move(wlClient)), config_(std::move(config)) {}

Client::~Client() = default;

base::Result<std::unique_ptr<Client>> New(const base::Context& ctx, const std::vector<ClientOption>& options) {
  (void)ctx;  // the dial does not wait, so nothing here can block
  clientConfig config;
  // Options run in the order given, so a later WithAddr replaces an earlier one.
  for (const ClientOption& o : options) o(config);
  if (base::Error e = setAddress(config)) return e;
  std::shared_ptr<grpc::Channel> conn = grpc::CreateChannel(config.address, grpc::InsecureChannelCredentials());
  if (conn == nullptr) return base::New("workload endpoint dial failed: " + config.address);
  auto stub = proto::spiffe::workload::NewSpiffeWorkloadAPIClient(conn);
  return std::make_unique<Client>(std::move(conn), std::move(stub), std::move(config));
}

base::Result<std::vector<svid::jwtsvid::SVID>> Client::FetchJWTSVIDs(const base::Context& ctx,
                                                                     const svid::jwtsvid::Params& params) {
  // A context that has already ended returns its own error here, without a call and without the
  // StatusError form used below.
  if (base::Error e = ctx.Err()) return e;
  // The main audience comes first and the extras follow. The same list is sent in the request and
  // later used to check the returned tokens.
  std::vector<std::string> audience{params.Audience};
  audience.insert(audience.end(), params.ExtraAudiences.begin(), params.ExtraAudiences.end());

  ::JWTSVIDRequest req;
  for (const std::string& a : audience) req.add_audience(a);
  req.set_spiffe_id(params.Subject.String());

  grpc::ClientContext call;
  // The SPIFFE Workload API requires this metadata entry on each call, and an agent rejects
  // requests without it.
  call.AddMetadata("workload.spiffe.io", "true");
  if (auto deadline = ctx.Deadline()) call.set_deadline(wallDeadline(*deadline));
  // The callback refers to the call object on this stack frame. The registration is declared after
  // that object and is therefore destroyed before it on every way out.
  base::CancelRegistration onCancel = ctx.OnDone([&call] { call.TryCancel(); });

  ::JWTSVIDResponse resp;
  grpc::Status status = wlClient_->FetchJWTSVID(&call, req, &resp);
  // The call has returned, so a context that ends from here on no longer needs to cancel it.
  onCancel.Stop();
  if (!status.ok()) {
    // A call the caller's context ended reports that context's end, as a deadline or a cancel.
    if (base::Error done = ctx.Err()) {
      int code = base::Is(done, base::DeadlineExceeded) ? grpc::StatusCode::DEADLINE_EXCEEDED : grpc::StatusCode::CANCELLED;
      return base::MakeError<StatusError>(code, done.Message());
    }
    return base::MakeError<StatusError>(static_cast<int>(status.error_code()), status.error_message());
  }
  return parseJWTSVIDs(resp, audience);
}

// Keeps the order of the response. Each token must pass against the whole audience list, and one
// bad token discards those already parsed. The spiffe_id field of an entry is not read; the ID
// comes from the token's subject.
base::Result<std::vector<svid::jwtsvid::SVID>> parseJWTSVIDs(const ::JWTSVIDResponse& resp,
                                                             const std::vector<std::string>& audience) {
  std::vector<svid::jwtsvid::SVID> out;
  out.reserve(static_cast<size_t>(resp.svids_size()));
  for (const ::JWTSVID& s : resp.svids()) {
    auto parsed = svid::jwtsvid::ParseInsecure(s.svid(), audience);
    if (!parsed.ok()) return parsed.err();
    out.push_back(std::move(parsed).value());
  }
  if (out.empty()) return base::New("there were no SVIDs in the response");
  return out;
}

}  // namespace vesk::workloadapi
