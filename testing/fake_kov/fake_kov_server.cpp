#include "testing/fake_kov/fake_kov_server.h"
#include "testing/fake_kov/run_script.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_util::fake_kov {
namespace {

size_t Collect(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}

}  // namespace

std::unique_ptr<FakeKov> FakeKov::Start(const Options& opts, std::string* why) {
  std::vector<std::string> args = {"/usr/bin/python3", FAKE_KOV_SCRIPT, "--region", opts.region,
                                   "--domain", opts.domain, "--max-lifetime", "300"};
  for (const auto& k : opts.keys) args.insert(args.end(), {"--key", k});
  for (const auto& b : opts.buckets) args.insert(args.end(), {"--bucket", b});
  if (opts.anonymous) args.push_back("--anonymous");
  if (opts.sink) args.push_back("--sink");
  if (!opts.unix_socket.empty()) args.insert(args.end(), {"--unix", opts.unix_socket});
  if (!opts.tls_cert.empty()) {
    args.insert(args.end(), {"--tls-cert", opts.tls_cert, "--tls-key", opts.tls_key});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    if (why) *why = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    if (why) *why = std::string("spawn failed: ") + std::strerror(rc);
    return nullptr;
  }
  std::unique_ptr<FakeKov> fk(new FakeKov());
  fk->pid_ = pid;
  fk->stdin_fd_ = in_pipe[1];
  fk->tls_ = !opts.tls_cert.empty();
  fk->unix_socket_ = opts.unix_socket;

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd pfd{out_pipe[0], POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
    char buf[256];
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  if (line.rfind("PORT ", 0) != 0) {
    if (why) *why = "fake kov did not start: " + line;
    return nullptr;
  }
  fk->port_ = std::stoi(line.substr(5));
  return fk;
}

FakeKov::~FakeKov() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string FakeKov::Endpoint() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

long FakeKov::Admin(const std::string& method, const std::string& path, const std::string& body,
                    std::string* out) {
  CURL* e = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  if (tls_) url = "https://127.0.0.1:" + std::to_string(port_) + path;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  if (!unix_socket_.empty()) curl_easy_setopt(e, CURLOPT_UNIX_SOCKET_PATH, unix_socket_.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
  // The harness only talks to its own loopback child; its certificate is the test's own.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  if (!body.empty()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, out);
  CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("fake kov admin: ") +
                                               curl_easy_strerror(rc));
  return status;
}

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
void FakeKov::AddKey(const std::string& ak, const std::string& sk, const std::string& token) {
  AdminJson("POST", "/__admin/keys", {{"ak", ak}, {"sk", sk}, {"token", token}});
}
void FakeKov::SetBucketType(const std::string& bucket, const std::optional<std::string>& type) {
  nlohmann::json body = {{"name", bucket}, {"type", nullptr}};
  if (type) body["type"] = *type;
  AdminJson("POST", "/__admin/bucket_type", body);
}
void FakeKov::SetClockOffset(double seconds) {
  AdminJson("POST", "/__admin/clock", {{"offset", seconds}});
}
std::optional<std::string> FakeKov::Object(const std::string& bucket, const std::string& key) {
  char* b = curl_escape(bucket.c_str(), static_cast<int>(bucket.size()));
  char* k = curl_escape(key.c_str(), static_cast<int>(key.size()));
  std::string out;
  long status = Admin("GET", std::string("/__admin/object?bucket=") + b + "&key=" + k, "", &out);
  curl_free(b);
  curl_free(k);
  if (status != 200) return std::nullopt;
  return out;
}

}  // namespace testing_util::fake_kov

namespace testing_util {

std::string RunPython(const std::string& script, const std::string& input, bool* ok) {
  *ok = false;
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  std::string py = "/usr/bin/python3";
  std::string s = script;
  char* argv[] = {py.data(), s.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return {};
  }
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(out_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

}  // namespace testing_util
