// The agent's auxiliary tasks: the system-metrics collector and the debug server with
// "/debug/tasks". Both servers (this one and the profiling server) are shut down when the root
// context ends.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>

#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/brisa/brisa.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"
#include "migrator/agent/server_slot.h"

namespace migrator::agent {

namespace log = trace::log;
using tamber::pkg::app::RequestContext;


// A result of 0 means that no server starts, and only a section that is present and disabled gives
// it. A missing section, or an enabled one with port 0, falls back to the default port.
int64_t debugServerPort(const std::shared_ptr<const config::Config>& conf) {
  if (!conf || !conf->Debug) return kDefaultDebugPort;
  if (!conf->Debug->Enable) return 0;
  return conf->Debug->Addr != 0 ? conf->Debug->Addr : kDefaultDebugPort;
}

namespace {

// inet_pton does not accept brackets, so they come off first: "[::1]" is tested as "::1".
bool isAddressLiteral(const std::string& host) {
  std::string bare = host;
  if (bare.size() > 1 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, bare.c_str(), &a4) == 1 || inet_pton(AF_INET6, bare.c_str(), &a6) == 1;
}

// The first address of a host name, as text.
base::Result<std::string> resolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  // A zero code with an empty list is handled apart, because gai_strerror has no useful text for a
  // call that succeeded.
  if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
    const char* why = rc != 0 ? gai_strerror(rc) : "no address";
    return base::Errorf("debug server host %q does not resolve: %s", host, why);
  }
  char text[INET6_ADDRSTRLEN] = {};
  // NI_NUMERICHOST asks for the address in digits, so no reverse lookup takes place.
  const int rc = getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  // Freed before the code is checked, so both returns below release the list; the text is already
  // copied out.
  freeaddrinfo(found);
  if (rc != 0) return base::Errorf("debug server host %q: %s", host, gai_strerror(rc));
  return std::string(text);
}

}  // namespace

// The override wins over the configured host, and the default host serves when both are empty. The
// only failure is a name that does not resolve.
base::Result<std::string> debugServerAddress(const std::shared_ptr<const config::Config>& conf,
                                             const std::string& override, int64_t port) {
  std::string host = override;
  if (host.empty() && conf && conf->Debug) host = conf->Debug->Host;
  if (host.empty()) host = std::string(kDefaultDebugHost);
  if (!isAddressLiteral(host)) {
    base::Result<std::string> resolved = resolveHost(host);
    if (!resolved.ok()) return resolved.err();
    host = *resolved;
  }
  // A colon in the host marks an IPv6 address, which needs brackets to set it apart from the port:
  // "::1" with port 3 becomes "[::1]:3". A host that already has them is left alone.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

// Unlike the debug server, profiling is off when its section is missing, and no default port
// stands in for an Addr of 0.
int64_t pprofServerPort(const std::shared_ptr<const config::Config>& conf) {
  if (!conf || !conf->Pprof || !conf->Pprof->Enable) return 0;
  return conf->Pprof->Addr;
}

namespace {

// --- credentials --------------------------------------------------------------------------------

void addSecret(std::vector<std::string>* out, const std::string& s) {
  // Empty values must stay out of the list: maskSecrets would find an empty string at every
  // position and never come to an end.
  if (!s.empty()) out->push_back(s);
}

void addAddressSecrets(std::vector<std::string>* out, const std::shared_ptr<manage_api::TaskAddress>& addr) {
  if (!addr || !addr->AddressAccessConfig) return;
  const auto& a = *addr->AddressAccessConfig;
  for (const auto& s3 : {a.S3, a.S3Directory}) {
    if (!s3) continue;
    addSecret(out, s3->Ak);
    addSecret(out, s3->Sk);
  }
  if (a.Http) {
    addSecret(out, a.Http->Ak);
    addSecret(out, a.Http->Sk);
  }
  if (a.Kov) {
    addSecret(out, a.Kov->Ak);
    addSecret(out, a.Kov->Sk);
  }
}

// Every access key, secret key and session token the agent knows of a task.
std::vector<std::string> taskSecrets(const Task& t) {
  std::vector<std::string> out;
  // Each record is loaded once, so the walk stays on one reply even if a checkout stores a newer
  // one meanwhile.
  if (auto info = t.CheckoutTaskInfo.load()) {
    addAddressSecrets(&out, info->TaskSource);
    addAddressSecrets(&out, info->TaskDestination);
    if (info->TaskConfig && info->TaskConfig->ListConfig) {
      const auto& lc = *info->TaskConfig->ListConfig;
      for (const auto& keys : {lc.ListIncludeBucketKeys, lc.ListIncludeObjectBucketKeys, lc.ListIncludePrefixBucketKeys}) {
        if (!keys) continue;
        addSecret(&out, keys->Ak);
        addSecret(&out, keys->Sk);
      }
    }
  }
  if (auto rc = t.RunningConfig.load()) {
    if (rc->PackStorageConfig && rc->PackStorageConfig->Credential) {
      const auto& c = *rc->PackStorageConfig->Credential;
      addSecret(&out, c.Ak);
      addSecret(&out, c.Sk);
      addSecret(&out, c.Token);
    }
  }
  return out;
}

// The search resumes behind the inserted mask, so the mask itself is not scanned again. In
// "dir/KEY/a" the secret KEY is found at 4, and with a mask of six characters the next search
// starts at 10.
std::string maskSecrets(std::string s, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    for (size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at + kSecretMask.size())) {
      s.replace(at, secret.size(), kSecretMask);
    }
  }
  return s;
}

void maskList(std::optional<std::vector<std::string>>* names, const std::vector<std::string>& secrets) {
  // A list that is absent stays absent and does not turn into an empty one.
  if (!*names) return;
  for (auto& n : **names) n = maskSecrets(std::move(n), secrets);
}

}  // namespace

// Masks the values of the secret flags in both forms, "-sk=V" and "-sk V", with one dash or two.
// Each argument ends with a NUL byte, the layout of /proc/self/cmdline.
std::string redactedCmdline(const std::vector<std::string>& args) {
  static const char* const kSecretFlags[] = {"sk", "stsToken"};
  auto flagName = [](std::string_view a) -> std::string_view {
    // A plain word or a lone dash yields an empty name, which matches no flag.
    if (a.size() < 2 || a[0] != '-') return {};
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    // Without a '=' the search gives npos and the whole rest is the name. Names are compared in
    // full, so "--skip" is not taken for "sk".
    return a.substr(0, a.find('='));
  };
  auto isSecret = [&](std::string_view name) {
    for (const char* f : kSecretFlags) {
      if (name == f) return true;
    }
    return false;
  };
  std::string out;
  bool maskNext = false;
  for (const auto& a : args) {
    std::string shown = a;
    // Whatever follows a bare secret flag is masked, even if it looks like a flag itself.
    if (maskNext) {
      shown = std::string(kSecretMask);
      maskNext = false;
    } else if (std::string_view name = flagName(a); isSecret(name)) {
      size_t eq = a.find('=');
      if (eq == std::string::npos) {
        maskNext = true;
      } else {
        shown = a.substr(0, eq + 1) + std::string(kSecretMask);
      }
    }
    out += shown;
    out.push_back('\0');
  }
  return out;
}

void Agent::startSystemMetricsCollection() {
  // The task holds a shared pointer, so the agent outlives its collector.
  auto self = shared_from_this();
  {
    std::lock_guard<std::mutex> g(loopsMu_);
    ++loops_;
  }
  base::Error startErr = common::Launch("system_metrics_collector", [self] {
    // The loop was counted before it started, so Run cannot miss it.
    base::Defer done([&] { self->loopEnded(); });
    while (!self->ctx.IsDone()) {
      // Sampling runs without the lock; readers of the metrics are held up only for the assignment
      // below. A failed sample leaves the last good one in place.
      auto [m, err] = common::CollectSystemMetrics(self->opts_.SysMetricsSample);
      if (err) {
        log::Warnf("collect system metrics failed: %v", err);
      } else {
        std::unique_lock<std::shared_mutex> g(self->sysMetricsMu);
        self->latestSysMetrics = m;
      }
      // The pause is cut short when the context ends, and the loop condition then stops the
      // collector.
      self->ctx.WaitFor(std::chrono::nanoseconds(self->opts_.SysMetricsPause.Nanoseconds()));
    }
  });
  if (startErr) loopEnded();  // it never ran: Run must not wait for it
}

base::Result<std::string> Agent::debugTasksDocument(bool full) {
  // Keys are the ids as text, so they sort as strings: "10" comes before "9".
  std::map<std::string, DebugTaskStatus> doc;
  std::vector<std::string> secrets;
  taskMap.Range([&](const int64_t& id, const std::shared_ptr<Task>& t) {
    auto m = t->migrator.load();
    if (!m) return true;
    doc.emplace(std::to_string(id), m->GetStatus(full));
    auto s = taskSecrets(*t);
    // Secrets of all listed tasks are gathered first and masked after the walk, so a key of one
    // task is also hidden where it turns up in another task's names.
    secrets.insert(secrets.end(), s.begin(), s.end());
    return true;
  });
  for (auto& [id, st] : doc) {
    maskList(&st.ListOps.Prefix, secrets);
    maskList(&st.PrepareOps.Items, secrets);
    maskList(&st.TransferOps.Items, secrets);
  }
  return brisa::ConfigStd().Marshal(doc);
}

void Agent::handleDebugTasks(RequestContext& c) {
  const bool full = c.Query("full") == "true";
  auto doc = debugTasksDocument(full);
  if (!doc.ok()) {
    // The reason goes to the log only; the caller gets a fixed text.
    log::Errorf("encode debug tasks fail: %v", doc.err());
    c.Data(500, "text/plain; charset=utf-8", "encode debug tasks fail\n");
    return;
  }
  c.Data(200, "application/json", *doc + "\n");
}

// No failure here stops the agent: it is logged at most, and the agent runs on without this
// server.
void Agent::startDebugServer() {
  const auto conf = config::GetConfig();
  const int64_t port = debugServerPort(conf);
  if (port == 0) return;
  // The address first: a host that does not resolve leaves no slot behind for stopServers
  // to wait on.
  base::Result<std::string> resolved = debugServerAddress(conf, opts_.DebugListenHost, port);
  if (!resolved.ok()) {
    log::Errorf("debug server error: %v", resolved.err());
    return;
  }
  const std::string addr = *resolved;
  auto slot = std::make_shared<serverSlot>();
  // The handler holds the agent weakly, so an open server does not keep it alive; a request that
  // comes after its end is answered with 500.
  std::weak_ptr<Agent> weak = weak_from_this();
  base::Error startErr = common::Launch("debug_server", [slot, weak, addr, root = ctx] {
    auto h = newLocalServer(addr);
    h->Any("/debug/tasks", {[weak](const base::Context&, RequestContext& c) {
             auto self = weak.lock();
             if (!self) {
               c.Data(500, "text/plain; charset=utf-8", "agent is nil\n");
               return;
             }
             self->handleDebugTasks(c);
           }});
    // Taken before the move hands ownership to the slot. The task holds the slot, so the pointer
    // stays valid throughout Run, which is called without the mutex so that waitListening and
    // stopServers can take it.
    tamber::pkg::app::server::Tamber* server = h.get();
    {
      std::lock_guard<std::mutex> g(slot->mu);
      slot->server = std::move(h);
    }
    base::Error err;
    // If the context has already ended, the server is not run at all, and the task goes straight
    // on to mark the slot as ended.
    if (!root.IsDone()) err = server->Run();
    if (err && !root.IsDone()) log::Errorf("debug server error: %v", err);
    std::lock_guard<std::mutex> g(slot->mu);
    // Set whether the server failed to listen, was shut down or never ran; both waiting loops rely
    // on it.
    slot->ended = true;
    slot->cv.notify_all();
  });
  if (startErr) return;  // a task that never started has nothing to end
  // Kept only once the task has started: stopServers would otherwise wait its full 10 seconds for
  // an end that nobody reports.
  debugServer_ = slot;
  if (waitListening(*slot)) log::Infof("Debug server listening on %s", addr);
}

// True only if the server was seen running. False covers both a task that ended early and 5
// seconds without a listen.
bool Agent::waitListening(serverSlot& slot) {
  // The listen takes a moment; a failed one ends the task as quickly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::unique_lock<std::mutex> g(slot.mu);
  while (!slot.ended && std::chrono::steady_clock::now() < deadline) {
    if (slot.server && slot.server->IsRunning()) return true;
    // The wait releases the mutex so that the task can store its server or report its end. The
    // short timeout is needed because nothing notifies when the listening begins.
    slot.cv.wait_for(g, std::chrono::milliseconds(1));
  }
  return false;
}

void Agent::stopServers() {
  for (const auto& slot : {debugServer_, pprofServer_}) {
    if (!slot) continue;
    // Each slot has its own 10 seconds, so a slow first server takes nothing from the time of the
    // second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> g(slot->mu);
    while (!slot->ended && std::chrono::steady_clock::now() < deadline) {
      if (slot->server && slot->server->IsRunning()) {
        auto* server = slot->server.get();
        // Shutdown runs unlocked because the server's task needs the same mutex to set ended once
        // Run returns. The slot still owns the server, so the pointer stays good.
        g.unlock();
        auto [sctx, scancel] = base::WithTimeout(base::Background(), std::chrono::seconds(3));
        server->Shutdown(sctx);
        scancel();
        g.lock();
      }
      // Going round again also catches a server that was not yet listening on an earlier pass: it
      // is shut down as soon as it runs.
      slot->cv.wait_for(g, std::chrono::milliseconds(20));
    }
  }
}

}  // namespace migrator::agent
