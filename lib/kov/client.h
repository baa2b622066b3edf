// The kov store client: construction from an endpoint and options (NewClientV2), the fields every
// request reads, the request-builder factories and round trippers, and the presigned
// operations. A client is built on one thread and then shared read-only by any number of
// threads; only bucketTypeCache changes afterwards (it locks internally). SetHTTPTransport and
// the options belong before the client is shared.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/kov/builder.h"
#include "lib/kov/presign.h"
#include "lib/kov/retry.h"
#include "lib/kov/sign.h"
#include "lib/kov/transport.h"
#include "lib/kov/validate.h"

namespace kov {

inline constexpr std::string_view kSdkVersion = "v2.7.24";

struct Config {
  std::string Endpoint;
  std::string Region;
  kov::TransportConfig TransportConfig;
};
Config defaultConfig();

class Client;
class ClientV2;
using ClientOption = std::function<void(Client*)>;

// The operations the old and the new client interface share (added by the object layer).
class baseClient {
 public:
  explicit baseClient(Client* c) : client(c) {}
  Client* client;
};
std::shared_ptr<baseClient> newBaseClient(Client* c);

class Client {
 public:
  virtual ~Client() = default;

  // A builder for bucket and object with the client's defaults, then the options in order.
  requestBuilder newBuilder(const std::string& bucket, const std::string& object,
                            const std::vector<Option>& options = {}) const;
  requestBuilder newControlBuilder(const std::string& accountId,
                                   const std::vector<Option>& options = {}) const;
  // Sends through the transport and checks the status against the accepted codes.
  ::kov::roundTripper roundTripper(int expectedCode, std::vector<int> expectedCodes = {}) const;
  ::kov::roundTripper roundTripperWithSlowLog(int expectedCode,
                                              std::vector<int> expectedCodes = {}) const;
  base::Result<ResponsePtr> roundTrip(const base::Context& ctx, Request* req, int expectedCode,
                                      const std::vector<int>& expectedCodes) const;
  // Adds "Expect: 100-continue" above the threshold or for an unknown length.
  void setExpectHeader(requestBuilder& builder, int64_t contentLength) const;

  // The older presigned URL: no defaults, no checks.
  std::string PreSignedURL(const std::string& httpMethod, const std::string& bucket,
                           const std::string& objectKey, base::Duration ttl,
                           const std::vector<Option>& options = {}) const;

  // Fields, fixed at construction.
  std::string scheme;
  std::string host;
  kov::urlMode urlMode = urlModeDefault;
  std::string userAgent;
  std::string controlEndpoint;
  std::string controlScheme;
  std::shared_ptr<const Credentials> credentials;
  std::shared_ptr<const Signer> signer;
  std::shared_ptr<kov::Transport> transport;
  std::shared_ptr<const ContentTypeRecognizer> recognizer;
  kov::Config config;
  std::shared_ptr<retryer> retry;
  bool enableCRC = true;
  std::shared_ptr<Logger> logger;
  bool isCustomDomain = false;
  bool disableEncodingMeta = false;
  int64_t except100ContinueThreshold = 65536;
  std::shared_ptr<kov::baseClient> baseClient;
  bool disableTrailerHeader = true;
};

// The bucket type of a bucket as the store reported it, with the end of its validity.
struct bucketTypeCache {
  std::string bucketType;
  base::Time expiresTime;
};

// A map from bucket name to its cached type, safe for concurrent use.
class bucketTypeCacheMap {
 public:
  bool Load(const std::string& bucket, bucketTypeCache* out) const;
  void Store(const std::string& bucket, bucketTypeCache entry);

 private:
  mutable std::mutex mu_;
  std::map<std::string, bucketTypeCache> m_;
};

class ClientV2 final : public Client {
 public:
  // Replaces the transport by a DefaultTransport around the caller's round tripper.
  void SetHTTPTransport(std::shared_ptr<HTTPRoundTripper> transport);
  // Closes idle connections and the DNS cache of the default transport; the client stays usable.
  void Close();

  using Client::PreSignedURL;
  base::Result<PreSignedURLOutput> PreSignedURL(PreSignedURLInput* input) const;
  base::Result<PreSingedPostSignatureOutput> PreSignedPostSignature(
      const base::Context& ctx, PreSingedPostSignatureInput* input) const;
  base::Result<PreSingedPolicyURLOutput> PreSignedPolicyURL(const base::Context& ctx,
                                                           PreSingedPolicyURLInput* input) const;

  std::shared_ptr<bucketTypeCacheMap> bucketTypeCache = std::make_shared<bucketTypeCacheMap>();
};

// The only constructor: InvalidS3Endpoint for a refused endpoint, "kov: missing Region option"
// for credentials without a region.
base::Result<std::shared_ptr<ClientV2>> NewClientV2(const std::string& endpoint,
                                                    const std::vector<ClientOption>& options = {});

ClientOption WithCredentials(std::shared_ptr<const Credentials> credentials);
ClientOption WithUserAgentSuffix(std::string suffix);
// Copies the record the reference points to when the option is applied.
ClientOption WithTransportConfig(const TransportConfig* config);
ClientOption WithRegion(std::string region);
ClientOption WithHighLatencyLogThreshold(int highLatencyLogThreshold);

struct SchemeHost {
  std::string scheme;
  std::string host;
  kov::urlMode urlMode;
};
SchemeHost schemeHost(const std::string& endpoint);
bool isInvalidEndpoint(const std::string& endpoint);

std::map<std::string, std::string> SupportedRegion();
std::map<std::string, std::string> SupportedControlRegion();
std::map<std::string, std::string> SupportedEndpoint();
std::vector<std::string> getS3Endpoints();

// "zu-kov-cpp-sdk/v2.7.24 (linux/amd64;g++-12.2.0)".
std::string libraryUserAgent();

}  // namespace kov
