#include "lib/vesk/helper/helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>

#include "lib/base/errno_text.h"
#include "lib/base/fmt.h"
#include "lib/base/regular_file.h"
#include "lib/base/time.h"
#include "lib/platform/env/env.h"
#include "lib/trace/log/logger.h"
#include "lib/vesk/helper/counter.h"
#include "lib/vesk/helper/identity.h"
#include "lib/vesk/helper/trelm.h"

namespace vesk::helper {
namespace {

std::string getenvText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

bool isTrimmed(char c) { return c == '\r' || c == '\t' || c == '\n' || c == ' ' || c == '"' || c == '\''; }

// trimJwtToken at both ends.
std::string trimToken(std::string_view s) {
  while (!s.empty() && isTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTrimmed(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool enableFallBack(std::string_view content) {
  return getenvText("FALLBACK_VESK_AGENT") == "1" || content == "FALLBACK_VESK_AGENT";
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

constexpr size_t kMaxTokenFile = 1u << 20;  // a token is far smaller

// Reads a whole token file of at most kMaxTokenFile bytes. The open does not wait (a FIFO
// opened for reading would wait for a writer for ever) and only a regular file is read, so
// that a path that names something else costs one failed refresh, not the helper.
base::Result<std::string> readTokenFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::New(base::PathErrorText("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::New("read " + path + ": not a regular file");
  base::Result<int> opened = base::OpenRegularFile(path, O_RDONLY, {.followFinalLink = true});
  if (!opened.ok()) return opened.err();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{*opened};
  const int fd = *opened;
  std::string content;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::New(base::PathErrorText("read", path, errno));
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
    if (content.size() > kMaxTokenFile) return base::New("read " + path + ": token file larger than 1 MiB");
  }
  return content;
}

}  // namespace

Helper::Helper(Settings settings) : settings_(std::move(settings)) {
  if (settings_.memfdName.empty()) settings_.memfdName = base::Sprintf("%s_%d", "vesk_jwt_helper", static_cast<int64_t>(::getpid()));
  if (settings_.trelmSocketPath.empty()) settings_.trelmSocketPath = std::string(kTrelmAgentSocket);
  if (settings_.trelmTimeout.Nanoseconds() <= 0) settings_.trelmTimeout = kTrelmTimeout;
  if (!settings_.serviceName) settings_.serviceName = [] { return platform::env::Default().BRAST(); };
  if (!settings_.now) settings_.now = [] { return base::Now(); };
}

Helper::~Helper() {
  Stop();
  unMapMemfd();
}

base::Error Helper::Start() {
  {
    std::lock_guard<std::mutex> g(stopMu_);
    stopping_ = false;
  }
  return task_.Start([this] { daemonRoutine(); }, base::ThreadOptions{"jwt_helper"});
}

void Helper::Stop() {
  {
    std::lock_guard<std::mutex> g(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  task_.Join();
}

void Helper::daemonRoutine() {
  for (;;) {
    if (getInitializeCompleted()) {
      if (base::Error e = refreshSVID()) trace::log::Errorf("security.vesk.jwt_helper refreshSVID error: %s", e.Message());
    }
    if (base::Error e = refreshIdentity()) {
      trace::log::Errorf("security.vesk.jwt_helper refreshIdentity error: %s", e.Message());
    }
    std::unique_lock<std::mutex> g(stopMu_);
    if (stopCv_.wait_for(g, std::chrono::nanoseconds(settings_.updateInterval.Nanoseconds()), [this] { return stopping_; })) {
      break;
    }
  }
  unMapMemfd();
}

bool Helper::getInitializeCompleted() {
  std::unique_lock<std::shared_mutex> g(rwLock_);
  bool was = initializeCompleted_;
  initializeCompleted_ = true;
  return was;
}

void Helper::refreshEnviron() {
  tokenPath_ = getenvText("SEC_TOKEN_PATH");
  tokenStr_ = getenvText("SEC_TOKEN_STRING");
  trelmAgentEnabled_ = getenvText("GET_SEC_TOKEN_STRING_FROM_DAEMON");
  trelmAgentBRAST_ = getenvText("GARTH_SEC_BRAST");
  trelmAgentUser_ = getenvText("GARTH_SEC_USER");
}

void Helper::storeToken(std::string token, std::string source) {
  std::unique_lock<std::shared_mutex> g(rwLock_);
  globalToken_ = std::move(token);
  tokenSource_ = std::move(source);
}

base::Error Helper::refreshSVID() {
  std::lock_guard<std::mutex> routine(routineMutex_);
  refreshEnviron();
  if (!tokenStr_.empty()) {
    getTokenFromStr();
    EmitCounter("get_token_from_string");
    return nullptr;
  }
  if (trelmAgentEnabled_ == "1" && (!trelmAgentBRAST_.empty() || !trelmAgentUser_.empty())) {
    if (base::Error e = pullTokenFromTrelmAgentDaemon()) {
      EmitCounter("get_token_from_trelm_agent");
      return e;
    }
    return nullptr;
  }
  if (!tokenPath_.empty()) {
    auto [fallback, err] = getTokenFromPath();
    if (!fallback) {
      if (err) EmitCounter("get_token_error");
      return err;
    }
  }
  bool changed = refreshAgentSocketPath();
  if (AgentSocketPath().empty()) return nullptr;
  if (base::Error e = pullTokenFromDaemon(changed)) {
    EmitCounter("get_token_error");
    return e;
  }
  return nullptr;
}

void Helper::getTokenFromStr() { storeToken(trimToken(tokenStr_), "sec_token_string"); }

base::Error Helper::pullTokenFromTrelmAgentDaemon() {
  CommandTag cmd;
  cmd.BRAST = trelmAgentBRAST_;
  cmd.User = trelmAgentUser_;
  auto token = helper::pullTokenFromTrelmAgentDaemon(settings_.trelmSocketPath, cmd, settings_.trelmTimeout);
  if (!token.ok()) return token.err();
  storeToken(std::move(token).value(), "trelm_agent");
  return nullptr;
}

std::pair<bool, base::Error> Helper::getTokenFromPath() {
  auto content = readTokenFile(tokenPath_);
  if (!content.ok()) {
    EmitCounter("fetch_token_path_error");
    return {enableFallBack(""), content.err()};
  }
  std::string token = trimToken(*content);
  if (enableFallBack(token)) return {true, nullptr};
  storeToken(std::move(token), "sec_token_path");
  return {false, nullptr};
}

bool Helper::refreshAgentSocketPath() {
  std::string chosen;
  std::string fromEnv = getenvText("VESK_AGENT_SOCKET_PATH");
  if (!fromEnv.empty()) {
    if (pathExists(fromEnv)) chosen = fromEnv;
  } else {
    for (const std::string& p : settings_.defaultAgentSocketPaths) {
      if (pathExists(p)) {
        chosen = p;
        break;
      }
    }
  }
  std::unique_lock<std::shared_mutex> g(rwLock_);
  if (chosen.empty() || chosen == agentSocketPath_) return false;
  agentSocketPath_ = chosen;
  return true;
}

base::Error Helper::pullTokenFromDaemon(bool changed) {
  if (workloadClient_ == nullptr || changed) {
    workloadClient_.reset();
    auto client = workloadapi::New(base::Background(), {workloadapi::WithAddr("unix://" + AgentSocketPath())});
    if (!client.ok()) {
      EmitCounter("get_token_from_agent_fail");
      return client.err();
    }
    workloadClient_ = std::move(client).value();
    ++clientsCreated_;
  }
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::nanoseconds(settings_.contextTimeout.Nanoseconds()));
  svid::jwtsvid::Params params;
  params.Audience = "vesk";
  auto svids = workloadClient_->FetchJWTSVIDs(ctx, params);
  cancel();
  if (!svids.ok()) {
    EmitCounter("get_token_from_agent_fail");
    return svids.err();
  }
  std::string service = settings_.serviceName();
  for (const svid::jwtsvid::SVID& s : *svids) {
    ZeroTrustIdentity zti;
    zti.SpiffeID = s.ID;
    zti.Expiry = s.Expiry;
    if (zti.ValidateVESK()) continue;
    if (service == "-" || service == zti.ID) return takeSVID(s);
  }
  return takeSVID(svids->front());
}

base::Error Helper::takeSVID(const svid::jwtsvid::SVID& s) {
  EmitCounter("get_token");
  storeToken(trimToken(s.Marshal()), "vesk_agent");
  return nullptr;
}

base::Error Helper::refreshIdentity() {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  if (globalToken_.empty()) return nullptr;
  auto info = syncInformation(globalToken_, tokenSource_, settings_.now());
  if (!info.ok()) return info.err();
  auto json = EncodeSyncInformation(*info);
  if (!json.ok()) return json.err();
  return writeContentToMemfd(*json);
}

base::Error Helper::writeContentToMemfd(const std::string& content) {
  std::lock_guard<std::mutex> g(mutex_);
  mfd_.reset();
  auto created = memfd::CreateNameFlags(settings_.memfdName, settings_.memfdFlags);
  if (!created.ok()) return created.err();
  std::unique_ptr<memfd::Memfd> file = std::move(created).value();
  auto written = file->WriteAt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()), 0);
  base::Error sealed = file->SetImmutable();
  // A file is published only whole and sealed: readers may rely on its content never changing.
  if (!written.ok()) return written.err();
  if (sealed) return sealed;
  mfd_ = std::move(file);
  return nullptr;
}

void Helper::unMapMemfd() {
  std::lock_guard<std::mutex> g(mutex_);
  if (mfd_ == nullptr) return;
  (void)mfd_->Unmap();
  mfd_.reset();
}

std::string Helper::GetTokenPath() const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return getenvText("SEC_TOKEN_PATH");
}

std::string Helper::GetTokenStr() const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return getenvText("SEC_TOKEN_STRING");
}

std::string Helper::TokenSource() const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return tokenSource_;
}

bool Helper::HasToken() const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return !globalToken_.empty();
}

bool Helper::TokenEquals(std::string_view text) const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return globalToken_ == text;
}

int Helper::PublishedFd() const {
  std::lock_guard<std::mutex> g(mutex_);
  return mfd_ == nullptr ? -1 : mfd_->Fd();
}

std::string Helper::AgentSocketPath() const {
  std::shared_lock<std::shared_mutex> g(rwLock_);
  return agentSocketPath_;
}

int Helper::ClientsCreated() const { return clientsCreated_.load(); }

namespace {
std::mutex defaultMu;
Helper* defaultHelper = nullptr;
}  // namespace

void Init() {
  std::lock_guard<std::mutex> g(defaultMu);
  if (defaultHelper != nullptr) return;
  initMetricCli();
  defaultHelper = new Helper();
  if (base::Error e = defaultHelper->Start()) {
    trace::log::Errorf("security.vesk.jwt_helper refresh task not started: %s", e.Message());
  }
}

void Shutdown() {
  std::lock_guard<std::mutex> g(defaultMu);
  if (defaultHelper == nullptr) return;
  defaultHelper->Stop();
  delete defaultHelper;
  defaultHelper = nullptr;
}

Helper* Default() {
  std::lock_guard<std::mutex> g(defaultMu);
  return defaultHelper;
}

}  // namespace vesk::helper
