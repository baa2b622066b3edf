/*
 * Runs the fake store script as a child process and steers it through its admin paths over HTTP.
 * Start turns the options into a command line and keeps the port, TLS and socket settings by which
 * Admin later reaches the child. The methods that change faults, journal, buckets, keys or clock
 * go through AdminJson, which wraps Admin with JSON in both directions. Object calls Admin
 * directly, since it needs the status and the raw bytes.
 */
#include "testing/fake_kov/fake_kov_server.h"

#include <curl/curl.h>

#include <cstring>
#include <stdexcept>

namespace testing_util::fake_kov {
namespace {

// The write callback of libcurl, which may call it several times for one answer, so it appends.
// Returning anything but the full byte count would make curl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

}  // namespace

// The store ends when our end of its standard input closes; its own lifetime outlasts the
// longest test's time-out (600 s under TSan, where one page-bound test on a loaded machine took
// over 300 s), so that it never ends under a test that is still running.
std::unique_ptr<FakeKov> FakeKov::Start(const Options& opts, std::string* why) {
  std::vector<std::string> args = {"/usr/bin/python3", FAKE_KOV_SCRIPT, "--region", opts.region,
                                   "--domain", opts.domain, "--max-lifetime", "900"};
  // The flag is repeated for each value: buckets a and b become --bucket a --bucket b.
  for (const auto& k : opts.keys) args.insert(args.end(), {"--key", k});
  for (const auto& b : opts.buckets) args.insert(args.end(), {"--bucket", b});
  if (opts.anonymous) args.push_back("--anonymous");
  if (opts.sink) args.push_back("--sink");
  if (!opts.unix_socket.empty()) args.insert(args.end(), {"--unix", opts.unix_socket});
  if (!opts.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", opts.tls_cert, "--tls-key", opts.tls_key});
  }
  std::unique_ptr<testing_util::Peer> peer = testing_util::Peer::Start(args, true, why);
  if (!peer) return nullptr;
  std::unique_ptr<FakeKov> fk(new FakeKov());
  fk->port_ = peer->port();
  fk->peer_ = std::move(peer);
  // The same test that added the certificate flags, so the scheme in Endpoint matches what the
  // child was told to serve.
  fk->tls_ = !opts.tls_cert.empty();
  fk->unix_socket_ = opts.unix_socket;

  return fk;
}

FakeKov::~FakeKov() = default;

std::string FakeKov::Endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns the HTTP status whatever it is, so a 404 is a normal return; only a failed transfer
// throws. The answer is appended to out, which must point to a string.
long FakeKov::Admin(const std::string& method, const std::string& path, const std::string& body,
                    std::string* out) {
  CURL* e = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (tls_) url = "https://127.0.0.1:" + std::to_string(port_) + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // With a socket path set, curl connects there, and the URL's host and port no longer choose the
  // connection.
  if (!unix_socket_.empty()) curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, unix_socket_.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps curl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
  // The harness only talks to its own loopback child; its certificate is the test's own.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  if (!body.empty()) {
    // curl keeps only the pointer, so body must outlive the perform call. The explicit size lets a
    // body with zero bytes go out whole, and the custom request above keeps the method the caller
    // asked for.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // Cleanup comes before the error check so that the throw does not leak the handle.
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("fake kov admin: ") +
                                               curl_easy_strerror(rc));
  return status;
}

// A null body is sent as no body at all, not as the text null. An answer that is not JSON makes
// parse throw.
nlohmann::json FakeKov::AdminJson(const std::string& method, const std::string& path,
                                  const nlohmann::json& body) {
  std::string out;
  Admin(method, path, body.is_null() ? std::string() : body.dump(), &out);
  return nlohmann::json::parse(out);
}

int FakeKov::AddFault(const nlohmann::json& rule) {
  return AdminJson("POST", "/__admin/faults", rule)["id"].get<int>();
}
void FakeKov::ClearFaults() { AdminJson("DELETE", "/__admin/faults", nullptr); }
nlohmann::json FakeKov::Journal() {
  return AdminJson("GET", "/__admin/journal", nullptr)["entries"];
}
void FakeKov::ClearJournal() { AdminJson("DELETE", "/__admin/journal", nullptr); }
void FakeKov::AddBucket(const std::string& name) {
  AdminJson("POST", "/__admin/buckets", {{"name", name}});
}
void FakeKov::Seed(const std::string& bucket, const std::vector<std::string>& keys) {
  AdminJson("POST", "/__admin/seed", {{"bucket", bucket}, {"keys", keys}});
}
void FakeKov::SeedTexts(const std::string& bucket, const std::map<std::string, std::string>& texts) {
  AdminJson("POST", "/__admin/seed", {{"bucket", bucket}, {"texts", texts}});
}
void FakeKov::AddKey(const std::string& ak, const std::string& sk, const std::string& token) {
  AdminJson("POST", "/__admin/keys", {{"ak", ak}, {"sk", sk}, {"token", token}});
}
void FakeKov::SetBucketType(const std::string& bucket, const std::optional<std::string>& type) {
  // The type starts as null, so an absent one is sent as an explicit null and not left out.
  nlohmann::json body = {{"name", bucket}, {"type", nullptr}};
  if (type) body["type"] = *type;
  AdminJson("POST", "/__admin/bucket_type", body);
}
void FakeKov::SetClockOffset(double seconds) {
  AdminJson("POST", "/__admin/clock", {{"offset", seconds}});
}
std::optional<std::string> FakeKov::Object(const std::string& bucket, const std::string& key) {
  // Escaping keeps a key such as a/b&c in one query parameter, as a%2Fb%26c.
  char* b = curl_escape(bucket.c_str(), static_cast<int>(bucket.size()));
  char* k = curl_escape(key.c_str(), static_cast<int>(key.size()));
  std::string out;
  long status = Admin("GET", std::string("/__admin/object?bucket=") + b + "&key=" + k, "", &out);
  curl_free(b);
  curl_free(k);
  // Any status but 200 gives nullopt, so an empty object, which gives an empty string, stays
  // distinct from a missing one.
  if (status != 200) return std::nullopt;
  return out;
}

}  // namespace testing_util::fake_kov
