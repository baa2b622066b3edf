// A small S3 client over the system's HTTP client: signature version 4, ListObjects (version 1
// and 2), HeadObject and GetObject with ranges and conditions, typed errors and the standard
// retry policy. A Client is shared by any number of threads; every call runs under the caller's
// context and returns once the answer's head is in (a GetObject body streams afterwards).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/time.h"
#include "lib/sys/http/client.h"
#include "lib/sys/s3/retry.h"
#include "lib/sys/s3/sigv4.h"
#include "lib/sys/s3/types.h"

namespace sys::s3 {

// Receives the client's log lines: classification "WARN" or "DEBUG", and the text.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Logf(std::string_view classification, const std::string& message) = 0;
};

struct Config {
  std::string Region;
  Credentials Creds;
  // "http://host:port" or "https://host"; empty: the region's public endpoint.
  std::string BaseEndpoint;
  // Bucket in the path instead of the host name. Path style is also used when the endpoint host
  // is an IP address or the bucket name cannot be a host name label.
  bool UsePathStyle = false;
  // Attempts per operation, the first included; 1 or less: no retry.
  int RetryMaxAttempts = 3;
  // "standard" or "adaptive" (the same retry rules; adaptive adds nothing more here).
  std::string RetryMode = "standard";
  // The HTTP client; null: a new one with DefaultHTTPOptions().
  std::shared_ptr<sys::http::Client> HTTPClient;
  std::shared_ptr<sys::s3::Logger> Log;
  // The signing clock; null: base::Now.
  std::function<base::Time()> Clock;
  // Jitter source of the back-off; null: random.
  std::function<double()> Random;
  std::string UserAgent = "zelm-agent-s3";
};

// The HTTP settings of a client made by the S3 client itself: 30 s connect, 10 s TLS handshake,
// 30 s keep-alive, 90 s idle connections, 100 idle connections, no per-host limit, and 60 s stall
// limits while sending and receiving.
sys::http::ClientOptions DefaultHTTPOptions();

class Client {
 public:
  // Checks the configuration (retry mode, endpoint form, attempts) and builds the client.
  static base::Result<std::unique_ptr<Client>> New(Config cfg);

  base::Result<ListObjectsOutput> ListObjects(const base::Context& ctx,
                                              const ListObjectsInput& in);
  base::Result<ListObjectsV2Output> ListObjectsV2(const base::Context& ctx,
                                                  const ListObjectsV2Input& in);
  base::Result<HeadObjectOutput> HeadObject(const base::Context& ctx, const HeadObjectInput& in);
  base::Result<GetObjectOutput> GetObject(const base::Context& ctx, const GetObjectInput& in);

  const Config& config() const { return cfg_; }
  sys::http::Client& http() { return *http_; }
  Retryer& retryer() { return retryer_; }

  // The URL of a request (path style or virtual host), for tests. query: pairs already encoded.
  std::string RequestURL(const std::string& bucket, const std::string& key,
                         const std::vector<std::pair<std::string, std::string>>& query) const;

 private:
  Client(Config cfg, RetryOptions retry);

  struct Call;
  // Sends one operation with retries; a 2xx answer comes back with its body unread.
  base::Result<sys::http::Response> Send(const base::Context& ctx, const Call& call);
  base::Result<sys::http::Response> Attempt(const base::Context& ctx, const Call& call);
  base::Error ResponseFailure(sys::http::Response* resp, bool head);
  void Log(std::string_view classification, const std::string& message) const;

  Config cfg_;
  std::shared_ptr<sys::http::Client> http_;
  Retryer retryer_;
  std::string scheme_;
  std::string host_;  // host[:port] of the endpoint
  bool host_is_ip_ = false;
};

}  // namespace sys::s3
