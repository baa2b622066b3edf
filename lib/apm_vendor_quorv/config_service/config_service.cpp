/*
 * Finds a tenant's minimum interval and the producer's node endpoints over HTTP, in two stages. A
 * router reply, fetched for the configured data centre, fills a map with the data centre name, the
 * producer name and the config service domain; later requests go to that domain. The provider
 * detects the region, applies the caller's options and hands the frozen settings to its client,
 * which starts the router fetch. GetConfig answers from the provider's cache or asks the client,
 * which repeats the router fetch if the domain is still missing. The cache and the router map have
 * separate locks, and both can be held during network calls.
 */
#include "lib/apm_vendor_quorv/config_service/config_service.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "lib/apm_vendor_quorv/config_service/records.h"
#include "lib/apm_vendor_quorv/vendor_tags/tags.h"
#include "lib/base/context.h"
#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/base/stdlog.h"

namespace apm_vendor_quorv::config_service {

namespace {

// Ends in "vdc=" because the constructor appends the escaped data centre directly; the other two
// paths get their query string from composeUrl.
constexpr const char* routerPath = "/v2/sys_vregion/vdc_to_skorrin?vdc=";
constexpr const char* tenantIntervalPath = "/v1/tenant_interval";
constexpr const char* consulNodesPath = "/v1/consul_nodes_info";
constexpr auto retrySleep = std::chrono::milliseconds(100);
// The operator's data centre hosted on the public cloud (site data).
constexpr const char* gcpIDC = "dcg1";

std::atomic<uint64_t> providersMade{0};

// curl allocates the result, so it is copied and released with curl_free. A failed escape gives an
// empty string, which callers cannot tell from an empty input. For example, "a,b" becomes "a%2Cb".
std::string escapeQuery(const std::string& v) {
  char* e = curl_easy_escape(nullptr, v.data(), static_cast<int>(v.size()));
  if (e == nullptr) return "";
  std::string out(e);
  curl_free(e);
  return out;
}

// A configured endpoint without a scheme is reached over https.
std::string withScheme(const std::string& endpoint) {
  if (endpoint.rfind("https://", 0) == 0 || endpoint.rfind("http://", 0) == 0) return endpoint;
  return "https://" + endpoint;
}

// The static pointer is deliberately not deleted, so the record stays usable while other statics
// are destroyed at exit. Callers share the one const record.
std::shared_ptr<const apm_vendor_interface::MetricsConfig> defaultMetricsConfig() {
  static const auto* c = new std::shared_ptr<const apm_vendor_interface::MetricsConfig>(
      std::make_shared<const apm_vendor_interface::MetricsConfig>(apm_vendor_interface::MetricsConfig{
          std::string("default"), true, defaultInterval, std::nullopt}));
  return *c;
}

std::pair<std::string, base::Error> readBody(sys::http::Body& body) {
  std::string out;
  uint8_t buf[16384];
  for (;;) {
    base::IoResult r = body.Read(buf, sizeof buf);
    // Append before looking at the error: a read may deliver its last bytes together with
    // end-of-input. The size check follows each append, so the buffer passes the limit by at most
    // one 16384-byte piece before the body is refused.
    out.append(reinterpret_cast<const char*>(buf), r.n);
    if (out.size() > maxResponseBytes) return {"", base::New("response too large")};
    if (r.err) {
      if (base::Is(r.err, base::ErrEOF)) return {out, nullptr};
      return {"", r.err};
    }
  }
}

bool isIPV6(const std::string& host) { return host.find(':') != std::string::npos; }

// Accepts literal IP addresses only; a host name is an error. IPv6 hosts are put in brackets so
// their colons stay apart from the port's, and getProducerEndpoints relies on that leading bracket
// to tell the families apart.
std::pair<std::string, base::Error> toNode(const std::optional<ConsulNodeResult>& n) {
  if (!n) return {"", base::New("nil result")};
  unsigned char buf[16];
  bool ok = inet_pton(AF_INET, n->Host.c_str(), buf) == 1 || inet_pton(AF_INET6, n->Host.c_str(), buf) == 1;
  if (!ok) return {"", base::New(base::Sprintf("invalid ip: %v", n->Host))};
  std::string host = isIPV6(n->Host) ? "[" + n->Host + "]" : n->Host;
  return {base::Sprintf("%s:%d", host, n->Port), nullptr};
}

}  // namespace

RouterEndpoints RouterEndpoints::FromEnv(const vendor_tags::Host& h) {
  // The values are positional, so their order must stay in step with the members: normal, nerith,
  // gcp.
  return {h.var("METRICS_ROUTER_ENDPOINT"), h.var("METRICS_ROUTER_ENDPOINT_NERITH"),
          h.var("METRICS_ROUTER_ENDPOINT_GCP")};
}

RegionType DetermineRegion(const vendor_tags::Host& h) {
  std::string region = h.env->Region();
  // The first match wins: a host in US-NERITH that also has METRICS_IN_GCP set to "true" is still
  // REGION_NERITH.
  if (region == "US-NERITH" || region == "US-NERITH2" || h.var("METRICS_IN_NERITH") == "true") {
    return RegionType::REGION_NERITH;
  }
  if (h.env->IDC() == gcpIDC || region == "EU-NERITH" || h.var("METRICS_IN_GCP") == "true") {
    return RegionType::REGION_GCP;
  }
  return RegionType::REGION_NORMAL;
}

std::pair<std::string, base::Error> composeUrl(bool secure, const std::string& domain,
                                               const std::string& path, const std::string& key,
                                               const std::vector<std::string>& values) {
  if (domain.empty()) return {"", base::New("empty domain")};
  if (values.empty()) return {"", base::New("invalid value")};
  std::string url = secure ? "https://" : "http://";
  url += domain;
  if (path.empty() || path[0] != '/') url += '/';
  url += path;
  // The key is repeated for each value: key "k" with values "a" and "b" gives "?k=a&k=b". The path
  // must therefore carry no query of its own.
  for (size_t i = 0; i < values.size(); i++) {
    url += i == 0 ? "?" : "&";
    url += escapeQuery(key) + "=" + escapeQuery(values[i]);
  }
  return {url, nullptr};
}

metricsHttpClient::metricsHttpClient(std::shared_ptr<const config> conf) : conf_(std::move(conf)) {
  const RouterEndpoints& r = conf_->routers;
  std::string endpoint = conf_->inNERITH() ? r.nerith : conf_->inGCP() ? r.gcp : r.normal;
  if (endpoint.empty()) return;  // no router configured: nothing is fetched
  routerURl_ = withScheme(endpoint) + routerPath + escapeQuery(conf_->dc);
  // The result is dropped on purpose: construction succeeds even if the router is unreachable, and
  // the getters fetch again when they find their key missing.
  if (conf_->initSync) {
    (void)initRouterMap();
    return;
  }
  // The fetch ends after at most three tries of the configured time-out each.
  (void)init_.Start([this] { (void)initRouterMap(); }, {.name = "metrics-router"});
}

// The background fetch uses this object, so it must finish before the members are destroyed.
metricsHttpClient::~metricsHttpClient() { init_.Join(); }

void metricsHttpClient::waitInitForTest() { init_.Join(); }

std::map<std::string, std::string> metricsHttpClient::routerMapForTest() const {
  std::shared_lock lk(rwLock_);
  return routerMap_;
}

// The config service is reached with the same scheme as the router, since the router's reply
// supplies a domain without one. The URL is set in the constructor before the thread starts, so it
// is read here without the lock.
bool metricsHttpClient::secureConfigService() const { return routerURl_.rfind("https://", 0) == 0; }

std::pair<std::string, base::Error> metricsHttpClient::getResponseBody(int tries,
                                                                       const std::string& url) {
  base::Error last;
  for (int i = 0; i < tries; i++) {
    // Each try gets a fresh time-out, so a slow first try does not shorten the next one.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), conf_->timeout);
    sys::http::Request req;
    req.URL = url;
    base::Result<sys::http::Response> resp = cli_.RoundTrip(ctx, req);
    if (resp.ok()) {
      auto [body, err] = readBody(*resp->BodyStream);
      (void)resp->BodyStream->Close();
      if (!err) {
        // Only transport and read errors are retried. A reply with another status is logged and
        // its body returned as a success, leaving the caller's parsing to accept or refuse it.
        if (resp->StatusCode != 200) base::StdLogf("[WARN] response status code %v", resp->StatusCode);
        cancel();
        return {body, nullptr};
      }
      last = err;
    } else {
      last = resp.err();
    }
    cancel();
    std::this_thread::sleep_for(retrySleep);
  }
  // With zero tries the loop does not run and the error is empty too, so callers report an empty
  // body instead.
  return {"", last};
}

base::Error metricsHttpClient::initRouterMap() {
  // Held through the whole fetch, retries included, so a lookup arriving meanwhile waits and then
  // sees the filled map. The caller must not hold rwLock_, as lookup's shared lock cannot be
  // upgraded.
  std::unique_lock lk(rwLock_);
  if (routerURl_.empty()) return base::New("no router endpoint is configured");
  auto [body, err] = getResponseBody(3, routerURl_);
  if (err) return err;
  if (body.empty()) return base::New("failed to get the domain info, body is empty");
  RouterResponse resp;
  if (base::Error e = Unmarshal(body, resp)) {
    return base::WrapWithMessage(e, "failed to unmarshal router response: " + e.Message());
  }
  if (!resp.Result) {
    return base::New(base::Sprintf("retrieved an invalid result: %v for dc: %v", "<nil>", conf_->dc));
  }
  routerMap_["vdc"] = resp.Result->Vdc;
  routerMap_["producerConsul"] = resp.Result->ProducerConsul;
  // The domain is optional in the reply, so a successful fetch can still leave configSvcDomain
  // unset; callers have to handle that.
  if (resp.Result->domains) routerMap_["configSvcDomain"] = resp.Result->domains->ConfigSvcDomain;
  return nullptr;
}

std::optional<std::string> metricsHttpClient::lookup(const std::string& key) const {
  std::shared_lock lk(rwLock_);
  auto it = routerMap_.find(key);
  if (it == routerMap_.end()) return std::nullopt;
  return it->second;
}

std::pair<int64_t, base::Error> metricsHttpClient::getMinInterval(const std::string& tenant) {
  std::optional<std::string> domain = lookup("configSvcDomain");
  if (!domain) {
    if (base::Error err = initRouterMap()) return {defaultInterval, err};
    domain = lookup("configSvcDomain");
  }
  // A domain still missing after a successful fetch becomes "" here, which composeUrl refuses with
  // "empty domain".
  auto [url, uerr] = composeUrl(secureConfigService(), domain.value_or(""), tenantIntervalPath,
                                "tenantNames", {tenant});
  if (uerr) return {defaultInterval, uerr};
  auto [body, err] = getResponseBody(conf_->retryTimes, url);
  if (err) return {defaultInterval, err};
  if (body.empty()) {
    return {defaultInterval, base::New("failed to get the tenant minimal time interval info, body is empty")};
  }
  TenantIntervalResponse resp;
  if (base::Error e = Unmarshal(body, resp)) {
    return {defaultInterval,
            base::WrapWithMessage(e, "failed to unmarshal tenant interval response: " + e.Message())};
  }
  if (resp.Result) {
    for (const IntervalResult& r : *resp.Result) {
      // The name must match exactly; the first matching entry wins, and a reply without one falls
      // through to the default interval plus an error.
      if (r.Tenant == tenant) return {r.IntervalInSec, nullptr};
    }
  }
  return {defaultInterval,
          base::New(base::Sprintf("didn't find any configurations for this tenant: %s, make sure you "
                                  "provided the correct tenant name",
                                  tenant))};
}

std::pair<std::string, base::Error> metricsHttpClient::getProducerDC() {
  if (auto v = lookup("vdc")) return {*v, nullptr};
  // On failure the configured data centre is returned along with the error, so a caller may carry
  // on with it.
  if (base::Error err = initRouterMap()) return {conf_->dc, err};
  return {lookup("vdc").value_or(""), nullptr};
}

std::pair<std::string, base::Error> metricsHttpClient::getProducer() {
  if (auto v = lookup("producerConsul")) return {*v, nullptr};
  if (base::Error err = initRouterMap()) {
    // A usable fallback name accompanies the error; getProducerEndpoints stops at the error and
    // does not use it.
    return {conf_->inFallow ? "inf.skorrin.producer_fallow" : "inf.skorrin.producer", err};
  }
  return {lookup("producerConsul").value_or(""), nullptr};
}

std::pair<std::vector<std::string>, base::Error> metricsHttpClient::getProducerEndpoints() {
  auto [producer, perr] = getProducer();
  if (perr) return {{}, perr};
  if (producer.find(',') != std::string::npos) {
    return {{}, base::New(base::Sprintf("this api: %s does not support multi-producers: %s",
                                        consulNodesPath, producer))};
  }
  // No fetch is needed here: getProducer has just found or filled the map, so a missing domain
  // means the router gave none.
  std::optional<std::string> domain = lookup("configSvcDomain");
  if (!domain) return {{}, base::New("unknown config service domain")};
  auto [url, uerr] = composeUrl(secureConfigService(), *domain, consulNodesPath, "consulName", {producer});
  if (uerr) return {{}, uerr};
  auto [body, err] = getResponseBody(conf_->retryTimes, url);
  if (err) return {{}, err};
  if (body.empty()) return {{}, base::New("failed to get the producer endpoints, body is empty")};
  ConsulNodeResponse resp;
  if (base::Error e = Unmarshal(body, resp)) {
    return {{}, base::WrapWithMessage(e, "failed to unmarshal producer consul node response: " + e.Message())};
  }
  if (!resp.Result || resp.Result->empty()) return {{}, base::New("empty result of producer consul nodes")};
  const platform::env::Environment& e = *conf_->env;
  std::vector<std::string> out;
  for (const auto& n : *resp.Result) {
    auto [ep, nerr] = toNode(n);
    // One malformed node does not spoil the list; it is skipped, and the call fails only if
    // nothing usable remains.
    if (nerr) continue;
    bool v6 = !ep.empty() && ep[0] == '[';
    if (e.IsDualStack() || (e.IsIPV4Only() && !v6) || (e.IsIPV6Only() && v6)) out.push_back(ep);
  }
  if (out.empty()) return {{}, base::New("no usable endpoints")};
  return {out, nullptr};
}

QuorvMetricsConfigProvider::QuorvMetricsConfigProvider(const std::vector<Option>& opts,
                                                       const vendor_tags::Host& h) {
  auto c = std::make_shared<config>();
  c->dc = vendor_tags::GetDC(h);
  c->regionType = DetermineRegion(h);
  c->inFallow = h.env->IsFallow();
  c->routers = RouterEndpoints::FromEnv(h);
  c->env = h.env;
  // Options run after detection so they can override any detected value. The client must be built
  // after them, because its constructor already reads the region, routers and initSync.
  for (const Option& o : opts) o(*c);
  conf_ = c;
  cli_ = std::make_unique<metricsHttpClient>(conf_);
  providersMade.fetch_add(1);
}

std::pair<std::shared_ptr<const apm_vendor_interface::MetricsConfig>, base::Error>
QuorvMetricsConfigProvider::GetConfig(const std::string& tenant) {
  if (tenant == "default") return {defaultMetricsConfig(), nullptr};
  {
    // The shared lock ends with this block, before the exclusive one is taken; holding both on one
    // thread would deadlock.
    std::shared_lock lk(mu_);
    auto it = caches_.find(tenant);
    if (it != caches_.end() && it->second->IsTenantActive.value_or(false)) return {it->second, nullptr};
  }
  // Kept during the request, so a provider's fetches run one at a time and cached lookups wait for
  // them. Errors are not cached, so the next call for that tenant tries again.
  std::unique_lock lk(mu_);
  auto [interval, err] = cli_->getMinInterval(tenant);
  if (err) return {nullptr, err};
  auto rec = std::make_shared<const apm_vendor_interface::MetricsConfig>(
      apm_vendor_interface::MetricsConfig{tenant, true, interval, std::nullopt});
  if (conf_->cacheConfig) caches_[tenant] = rec;
  return {rec, nullptr};
}

size_t QuorvMetricsConfigProvider::cachedForTest() const {
  std::shared_lock lk(mu_);
  return caches_.size();
}

std::shared_ptr<QuorvMetricsConfigProvider> NewQuorvMetricConfigProvider(
    const std::vector<Option>& opts, const vendor_tags::Host& h) {
  return std::make_shared<QuorvMetricsConfigProvider>(opts, h);
}

uint64_t ProvidersMadeForTest() { return providersMade.load(); }

}  // namespace apm_vendor_quorv::config_service
