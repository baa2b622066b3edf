#include "lib/kov/client.h"

#include <arpa/inet.h>

#include <array>

#include "lib/base/fmt.h"
#include "lib/kov/error.h"

namespace kov {
namespace {

constexpr std::array<std::string_view, 5> kRegions = {"cn-beijing", "cn-guangzhou", "cn-shanghai",
                                                     "cn-beijing2", "ap-southeast-1"};
constexpr std::string_view kDomain = "zucloud-store.com";

bool ParsesAsIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// The name part of "name:port" or "[name]:port"; false when the text is not such an address.
bool SplitHostPort(const std::string& hostport, std::string* name) {
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string::npos || close + 1 >= hostport.size() || hostport[close + 1] != ':') {
      return false;
    }
    if (hostport.find(':', close + 2) != std::string::npos) return false;
    *name = hostport.substr(1, close - 1);
    return true;
  }
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos || hostport.find(':') != colon) return false;
  if (hostport.find_first_of("[]") != std::string::npos) return false;
  *name = hostport.substr(0, colon);
  return true;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

Config defaultConfig() {
  Config c;
  c.TransportConfig = DefaultTransportConfig();
  return c;
}

std::shared_ptr<baseClient> newBaseClient(Client* c) { return std::make_shared<baseClient>(c); }

std::map<std::string, std::string> SupportedRegion() {
  std::map<std::string, std::string> m;
  for (std::string_view r : kRegions) m[std::string(r)] = base::Sprintf("kov-%s.%s", r, kDomain);
  return m;
}

std::map<std::string, std::string> SupportedControlRegion() {
  std::map<std::string, std::string> m;
  for (std::string_view r : kRegions) {
    m[std::string(r)] = base::Sprintf("kov-control-%s.%s", r, kDomain);
  }
  return m;
}

std::map<std::string, std::string> SupportedEndpoint() {
  std::map<std::string, std::string> m;
  for (const auto& [region, host] : SupportedRegion()) m[host] = region;
  return m;
}

std::vector<std::string> getS3Endpoints() {
  std::vector<std::string> out;
  for (std::string_view r : kRegions) {
    out.push_back(base::Sprintf("kov-s3-%s.%s", r, kDomain));
    out.push_back(base::Sprintf("kov-s3-%s.internal.%s", r, kDomain));
  }
  return out;
}

std::string libraryUserAgent() {
#if defined(__x86_64__)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* arch = "arm64";
#else
  constexpr const char* arch = "unknown";
#endif
  return base::Sprintf("zu-kov-cpp-sdk/%s (linux/%s;g++-%s)", kSdkVersion, arch, __VERSION__);
}

SchemeHost schemeHost(const std::string& endpoint) {
  SchemeHost out;
  if (endpoint.rfind("https://", 0) == 0) {
    out.scheme = "https";
    out.host = endpoint.substr(8);
  } else if (endpoint.rfind("http://", 0) == 0) {
    out.scheme = "http";
    out.host = endpoint.substr(7);
  } else {
    out.scheme = "https";
    out.host = endpoint;
  }
  std::string name;
  if (!SplitHostPort(out.host, &name)) name.clear();
  out.urlMode = (ParsesAsIP(out.host) || ParsesAsIP(name)) ? urlModePath : urlModeDefault;
  return out;
}

bool isInvalidEndpoint(const std::string& endpoint) {
  for (const std::string& s3 : getS3Endpoints()) {
    if (EndsWith(endpoint, s3)) return true;
  }
  return false;
}

ClientOption WithCredentials(std::shared_ptr<const Credentials> credentials) {
  return [credentials = std::move(credentials)](Client* c) { c->credentials = credentials; };
}

ClientOption WithUserAgentSuffix(std::string suffix) {
  return [suffix = std::move(suffix)](Client* c) { c->userAgent = c->userAgent + " " + suffix; };
}

ClientOption WithTransportConfig(const TransportConfig* config) {
  return [config](Client* c) {
    if (config != nullptr) c->config.TransportConfig = *config;
  };
}

ClientOption WithRegion(std::string region) {
  return [region = std::move(region)](Client* c) {
    c->config.Region = region;
    auto table = SupportedRegion();
    auto it = table.find(region);
    if (it != table.end() && c->config.Endpoint.empty()) c->config.Endpoint = it->second;
  };
}

ClientOption WithHighLatencyLogThreshold(int highLatencyLogThreshold) {
  return [highLatencyLogThreshold](Client* c) {
    c->config.TransportConfig.HighLatencyLogThreshold =
        std::make_shared<int>(highLatencyLogThreshold);
  };
}

namespace {

base::Error initClient(Client* client, const std::string& endpoint,
                       const std::vector<ClientOption>& options) {
  client->config.Endpoint = endpoint;
  for (const ClientOption& opt : options) opt(client);
  SchemeHost sh = schemeHost(client->config.Endpoint);
  client->scheme = sh.scheme;
  client->host = sh.host;
  client->urlMode = sh.urlMode;
  if (client->config.Region.empty()) {
    auto table = SupportedEndpoint();
    auto it = table.find(client->host);
    if (it != table.end()) client->config.Region = it->second;
  }
  if (client->controlEndpoint.empty()) {
    auto table = SupportedControlRegion();
    auto it = table.find(client->config.Region);
    if (it != table.end()) {
      client->controlEndpoint = it->second;
      client->controlScheme = "https";
    }
  }
  if (!client->transport) {
    auto t = NewDefaultTransport(client->config.TransportConfig);
    t->WithDefaultTransportLogger(client->logger);
    client->transport = t;
  }
  if (client->credentials && !client->signer) {
    if (client->config.Region.empty()) return newKovClientError("kov: missing Region option");
    auto s = NewSignV4(client->credentials, client->config.Region);
    s->WithSignLogger(client->logger);
    client->signer = s;
  }
  return {};
}

}  // namespace

base::Result<std::shared_ptr<ClientV2>> NewClientV2(const std::string& endpoint,
                                                    const std::vector<ClientOption>& options) {
  if (isInvalidEndpoint(endpoint)) return InvalidS3Endpoint;
  auto client = std::make_shared<ClientV2>();
  client->config = defaultConfig();
  client->retry = newRetryer(exponentialBackoff(DefaultRetryTime, DefaultRetryBackoffBase));
  client->userAgent = libraryUserAgent();
  client->recognizer = std::make_shared<ExtensionBasedContentTypeRecognizer>();
  client->retry->SetJitter(0.25);
  if (base::Error e = initClient(client.get(), endpoint, options)) return e;
  client->baseClient = newBaseClient(client.get());
  return client;
}

namespace {

// The client's own object lent to a builder: the builder lives within one call of the client,
// so it holds no count of its own (a count shared by every thread's requests would be written
// by all of them).
template <class T>
std::shared_ptr<T> lent(const std::shared_ptr<T>& owned) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), owned.get());
}

}  // namespace

requestBuilder Client::newBuilder(const std::string& bucket, const std::string& object,
                                  const std::vector<Option>& options) const {
  requestBuilder b;
  b.Signer = lent(signer);
  b.Scheme = scheme;
  b.Host = host;
  b.URLMode = urlMode;
  b.IsCustomDomain = isCustomDomain;
  b.DisableEncodingMeta = disableEncodingMeta;
  b.Bucket = bucket;
  b.Object = object;
  b.OnRetry = [](Request*) { return base::Error(); };
  b.Classifier = SharedStatusCodeClassifier();
  HeaderSet(b.Header, "User-Agent", userAgent);
  if (recognizer) {
    std::string type = recognizer->ContentType(object);
    if (!type.empty()) HeaderSet(b.Header, "Content-Type", std::move(type));
  }
  for (const Option& opt : options) opt(&b);
  b.Retry = lent(retry);
  return b;
}

requestBuilder Client::newControlBuilder(const std::string& accountId,
                                         const std::vector<Option>& options) const {
  requestBuilder b;
  b.Signer = lent(signer);
  b.Scheme = controlScheme;
  b.Host = accountId + "." + controlEndpoint;
  b.AccountID = accountId;
  b.OnRetry = [](Request*) { return base::Error(); };
  b.Classifier = SharedStatusCodeClassifier();
  HeaderSet(b.Header, "User-Agent", userAgent);
  for (const Option& opt : options) opt(&b);
  b.Retry = lent(retry);
  return b;
}

base::Result<ResponsePtr> Client::roundTrip(const base::Context& ctx, Request* req,
                                            int expectedCode,
                                            const std::vector<int>& expectedCodes) const {
  base::Result<ResponsePtr> res = transport->RoundTrip(ctx, req);
  if (!res.ok()) return res.err();
  if (base::Error e = checkError(res->get(), req->Method != "HEAD", expectedCode, expectedCodes)) {
    return e;
  }
  return std::move(*res);
}

namespace {

// The round-tripper of c for expectedCode and expectedCodes, marking each request for the slow
// log when slowLog. Without further codes the closure holds no vector and is small enough for
// the function object to keep it in place (no allocation per operation).
::kov::roundTripper makeRoundTripper(const Client* c, int expectedCode,
                                     std::vector<int> expectedCodes, bool slowLog) {
  if (expectedCodes.empty()) {
    return [c, expectedCode, slowLog](const base::Context& ctx, Request* req) {
      static const std::vector<int> kNone;
      if (slowLog) req->enableSlowLog = true;
      return c->roundTrip(ctx, req, expectedCode, kNone);
    };
  }
  return [c, expectedCode, slowLog, codes = std::move(expectedCodes)](const base::Context& ctx,
                                                                      Request* req) {
    if (slowLog) req->enableSlowLog = true;
    return c->roundTrip(ctx, req, expectedCode, codes);
  };
}

}  // namespace

::kov::roundTripper Client::roundTripper(int expectedCode, std::vector<int> expectedCodes) const {
  return makeRoundTripper(this, expectedCode, std::move(expectedCodes), false);
}

::kov::roundTripper Client::roundTripperWithSlowLog(int expectedCode,
                                                    std::vector<int> expectedCodes) const {
  return makeRoundTripper(this, expectedCode, std::move(expectedCodes), true);
}

void Client::setExpectHeader(requestBuilder& builder, int64_t contentLength) const {
  if (except100ContinueThreshold <= 0) return;
  if (contentLength >= 0 && contentLength <= except100ContinueThreshold) return;
  builder.WithHeader("Expect", "100-continue");
}

bool bucketTypeCacheMap::Load(const std::string& bucket, bucketTypeCache* out) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = m_.find(bucket);
  if (it == m_.end()) return false;
  *out = it->second;
  return true;
}

void bucketTypeCacheMap::Store(const std::string& bucket, bucketTypeCache entry) {
  std::lock_guard<std::mutex> g(mu_);
  m_[bucket] = std::move(entry);
}

void ClientV2::SetHTTPTransport(std::shared_ptr<HTTPRoundTripper> t) {
  transport = newDefaultTranposrtWithHTTPTransport(std::move(t));
}

void ClientV2::Close() {
  if (auto* t = dynamic_cast<DefaultTransport*>(transport.get())) t->Close();
}

}  // namespace kov
