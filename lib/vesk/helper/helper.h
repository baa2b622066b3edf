// The identity-token helper: one workload-identity token per process, refreshed every 7200 s
// from the first usable source (a token in the environment, the local trelm token daemon, a
// token file, the vesk identity agent over the SPIFFE Workload API), and published after each
// refresh as a JSON record in a sealed in-memory file the process holds open. One background
// task does the work; the inspection operations may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/thread.h"
#include "lib/base/time.h"
#include "lib/vesk/memfd/memfd.h"
#include "lib/vesk/workloadapi/client.h"

namespace vesk::helper {

inline constexpr base::Duration daemonUpdateInterval = 7200 * base::Second;
inline constexpr base::Duration defaultContextTimeout = 5 * base::Second;

// Where the helper looks and how long it waits; the defaults are the program's.
struct Settings {
  std::string memfdName;  // empty: "vesk_jwt_helper_<pid>"
  unsigned memfdFlags = memfd::Cloexec | memfd::AllowSealing;
  std::string trelmSocketPath;  // empty: the daemon's fixed socket
  base::Duration trelmTimeout;  // zero: 5 s
  std::vector<std::string> defaultAgentSocketPaths = {"/var/run/vesk-agent.sock",
                                                      "/var/run/vesk-agent/sockets/agent.sock"};
  base::Duration contextTimeout = defaultContextTimeout;
  base::Duration updateInterval = daemonUpdateInterval;
  // The service name that selects an SVID; empty: the process's (BRAST of the environment).
  std::function<std::string()> serviceName;
  // The clock of the published record's lastSyncTime; empty: the wall clock.
  std::function<base::Time()> now;
};

class Helper {
 public:
  explicit Helper(Settings settings = {});
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts the refresh task (its first cycle fetches nothing); Stop ends it and closes the
  // published file.
  base::Error Start();
  void Stop();

  // One refresh from the first usable source.
  base::Error refreshSVID();
  // Publishes the stored token (nothing when there is none).
  base::Error refreshIdentity();
  // Closes the published file.
  void unMapMemfd();

  std::string GetTokenPath() const;
  std::string GetTokenStr() const;

  // Inspection: the stored token's source (never the token), the descriptor of the published
  // file (-1 for none), the chosen agent socket, and how many Workload API clients were made.
  std::string TokenSource() const;
  bool HasToken() const;
  int PublishedFd() const;
  std::string AgentSocketPath() const;
  int ClientsCreated() const;
  // For tests: whether the stored token equals the text (the token itself is never handed out).
  bool TokenEquals(std::string_view text) const;

 private:
  void daemonRoutine();
  bool getInitializeCompleted();
  void refreshEnviron();
  void getTokenFromStr();
  base::Error pullTokenFromTrelmAgentDaemon();
  std::pair<bool, base::Error> getTokenFromPath();
  bool refreshAgentSocketPath();
  base::Error pullTokenFromDaemon(bool changed);
  base::Error takeSVID(const svid::jwtsvid::SVID& s);
  void storeToken(std::string token, std::string source);
  base::Error writeContentToMemfd(const std::string& content);

  Settings settings_;

  mutable std::shared_mutex rwLock_;  // the token, its source, the socket path, the flag
  std::string globalToken_;
  std::string tokenSource_;
  std::string agentSocketPath_;
  bool initializeCompleted_ = false;

  std::mutex routineMutex_;  // one refresh at a time; guards the per-cycle settings and the client
  std::string tokenStr_, tokenPath_, trelmAgentEnabled_, trelmAgentBRAST_, trelmAgentUser_;
  std::unique_ptr<workloadapi::Client> workloadClient_;
  std::atomic<int> clientsCreated_{0};

  mutable std::mutex mutex_;  // the published file
  std::unique_ptr<memfd::Memfd> mfd_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  base::Thread task_;
};

// The program's helper: start-up creates it, makes the counter client and starts its task;
// Shutdown stops it. Never fails: a missing or failing token source only logs.
void Init();
void Shutdown();
// The program's helper, or null before Init.
Helper* Default();

}  // namespace vesk::helper
