/*
 * Runs the fake management service as a child process and drives its admin endpoint over HTTPS. A
 * test first makes certificates with MakeTestCA, passes them to Start through Options, and gets
 * back an object holding the child, its port and the CA path. The public calls then go through
 * Admin, which opens a fresh curl handle per exchange, verifies the server against that CA, and
 * throws std::runtime_error on a transport error or a status other than 200.
 */
#include "testing/fake_zelm/fake_zelm.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_util::fake_zelm {

namespace {

// libcurl takes a return value other than size * n as a write error and aborts the transfer, so
// the full count is returned.
size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

// Makes s one shell word. A single quote inside it closes the string, adds an escaped quote and
// opens the string again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// The steps are joined with &&, so the first failure skips the rest, gives a non-zero status and
// leaves out untouched. The cd happens in the shell that system() starts; the caller's working
// directory does not change, so a relative dir still fits the paths stored below.
bool MakeTestCA(const std::string& dir, TestCA* out, std::string* why) {
  const std::string d = Quote(dir);
  const std::string cmd =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1"
      " -subj /CN=fake-zelm-test-ca 2>/dev/null"
      " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null"
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf"
      " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1"
      " -extfile ext.cnf 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    if (why) *why = "openssl could not make the test certificates";
    return false;
  }
  out->caFile = dir + "/ca.pem";
  out->certFile = dir + "/srv.pem";
  out->keyFile = dir + "/srv.key";
  return true;
}

// The service ends when our end of its standard input closes; its own lifetime outlasts the
// longest test's time-out (600 s under TSan).
std::unique_ptr<FakeZelm> FakeZelm::Start(const Options& opts, std::string* why) {
  std::vector<std::string> args = {"/usr/bin/python3", FAKE_ZELM_SCRIPT,  "--tls-cert", opts.ca.certFile,
                                   "--tls-key",        opts.ca.keyFile,   "--region",   opts.region,
                                   "--service",        opts.service,      "--max-lifetime", "900"};
  for (const auto& k : opts.keys) args.insert(args.end(), {"--key", k});
  if (!opts.peerDir.empty()) args.insert(args.end(), {"--peer-dir", opts.peerDir});
  std::unique_ptr<testing_util::Peer> peer = testing_util::Peer::Start(args, true, why);
  if (!peer) return nullptr;
  // make_unique cannot reach the private constructor. The port must be read before peer is moved
  // from, since peer is null afterwards.
  std::unique_ptr<FakeZelm> fz(new FakeZelm());
  fz->port_ = peer->port();
  fz->peer_ = std::move(peer);
  fz->caFile_ = opts.ca.caFile;

  return fz;
}

FakeZelm::~FakeZelm() = default;

std::string FakeZelm::Host() const { return "127.0.0.1:" + std::to_string(port_); }

nlohmann::json FakeZelm::Admin(const std::string& method, const std::string& path, const nlohmann::json& body) {
  CURL* e = curl_easy_init();
  if (!e) throw std::runtime_error("fake zelm admin: curl_easy_init failed");
  const std::string url = "https://" + Host() + path;
  // A null body means a request without payload; the GET and DELETE calls below rely on this.
  const std::string payload = body.is_null() ? std::string() : body.dump();
  std::string out;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Stops libcurl from using signals for its time-outs, which would be a hazard with several
  // threads calling Admin.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy string turns proxies off even when the environment names one, so the request
  // goes straight to loopback.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
  if (!payload.empty()) {
    // libcurl keeps this pointer without copying the bytes, so payload has to outlive
    // curl_easy_perform.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &out);
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  // The status is read while the handle still exists, and both checks come after the cleanup so
  // that a throw does not leak it.
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("fake zelm admin: ") + curl_easy_strerror(rc));
  if (status != 200) throw std::runtime_error("fake zelm admin: status " + std::to_string(status) + " " + out);
  return nlohmann::json::parse(out);
}

void FakeZelm::Script(const std::string& action, const nlohmann::json& replies, const nlohmann::json& fallback) {
  // Null replies are sent as an empty list, which lets a caller set a fallback alone.
  nlohmann::json doc = {{"action", action}, {"replies", replies.is_null() ? nlohmann::json::array() : replies}};
  if (!fallback.is_null()) doc["default"] = fallback;
  Admin("POST", "/__admin/script", doc);
}

void FakeZelm::ClearScript() { Admin("DELETE", "/__admin/script", nullptr); }
int FakeZelm::AddFault(const nlohmann::json& rule) { return Admin("POST", "/__admin/faults", rule)["id"].get<int>(); }
void FakeZelm::ClearFaults() { Admin("DELETE", "/__admin/faults", nullptr); }
nlohmann::json FakeZelm::Log() { return Admin("GET", "/__admin/log", nullptr)["entries"]; }
void FakeZelm::ClearLog() { Admin("DELETE", "/__admin/log", nullptr); }
void FakeZelm::AddKey(const std::string& ak, const std::string& sk, const std::string& token) {
  Admin("POST", "/__admin/keys", {{"ak", ak}, {"sk", sk}, {"token", token}});
}

void FakeZelm::SetTask(const nlohmann::json& task) { Admin("POST", "/__admin/tasks", task); }
nlohmann::json FakeZelm::Tasks() { return Admin("GET", "/__admin/tasks", nullptr)["tasks"]; }
void FakeZelm::ClearTasks() { Admin("DELETE", "/__admin/tasks", nullptr); }

}  // namespace testing_util::fake_zelm
