// The agent's auxiliary tasks: the system-metrics collector, the debug server with
// "/debug/tasks" and the optional profiling server (bound to the loopback interface).
// Both servers are shut down when the root context ends.
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/defer.h"
#include "lib/base/fmt.h"
#include "lib/brisa/brisa.h"
#include "lib/kadri/dynconf/dynconf.h"
#include "lib/kadri/memstats/memstats.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"

namespace migrator::agent {

namespace log = trace::log;
using tamber::pkg::app::RequestContext;
namespace tconfig = tamber::pkg::common::config;

// One server of the agent: the serving task publishes its server here before it serves and
// marks the end when serving stops, so that Run can shut it down whenever it got that far.
struct Agent::serverSlot {
  std::mutex mu;
  std::condition_variable cv;
  std::unique_ptr<tamber::pkg::app::server::Tamber> server;  // guarded by mu
  bool ended = false;                                       // guarded by mu
};

int64_t debugServerPort(const std::shared_ptr<const config::Config>& conf) {
  if (!conf || !conf->Debug) return kDefaultDebugPort;
  if (!conf->Debug->Enable) return 0;
  return conf->Debug->Addr != 0 ? conf->Debug->Addr : kDefaultDebugPort;
}

int64_t pprofServerPort(const std::shared_ptr<const config::Config>& conf) {
  if (!conf || !conf->Pprof || !conf->Pprof->Enable) return 0;
  return conf->Pprof->Addr;
}

namespace {

// --- credentials --------------------------------------------------------------------------------

void addSecret(std::vector<std::string>* out, const std::string& s) {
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

std::string maskSecrets(std::string s, const std::vector<std::string>& secrets) {
  for (const auto& secret : secrets) {
    for (size_t at = s.find(secret); at != std::string::npos; at = s.find(secret, at + kSecretMask.size())) {
      s.replace(at, secret.size(), kSecretMask);
    }
  }
  return s;
}

void maskList(std::optional<std::vector<std::string>>* names, const std::vector<std::string>& secrets) {
  if (!*names) return;
  for (auto& n : **names) n = maskSecrets(std::move(n), secrets);
}

// --- replies ----------------------------------------------------------------------------------

template <class Reply>
void writeReply(RequestContext& c, const Reply& r) {
  std::string contentType = "text/plain; charset=utf-8";
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Type") {
      contentType = v;
    } else {
      c.Header(k, v);
    }
  }
  c.Data(r.status, contentType, r.body);
}

void notAvailable(RequestContext& c, std::string_view what) {
  c.Data(501, "text/plain; charset=utf-8",
         base::Sprintf("%s is not available in this build: it needs the profiler of another runtime\n", what));
}

// --- serving ----------------------------------------------------------------------------------

std::unique_ptr<tamber::pkg::app::server::Tamber> newServer(const std::string& addr) {
  std::vector<tconfig::Option> opts;
  opts.push_back(tamber::pkg::app::server::WithNetwork("tcp"));
  opts.push_back(tamber::pkg::app::server::WithHostPorts(addr));
  opts.push_back({[](tconfig::Options* o) { o->DisablePrintRoute = true; }});
  return tamber::pkg::app::server::New(opts);
}

}  // namespace

std::string redactedCmdline(const std::vector<std::string>& args) {
  static const char* const kSecretFlags[] = {"sk", "stsToken"};
  auto flagName = [](std::string_view a) -> std::string_view {
    if (a.size() < 2 || a[0] != '-') return {};
    a.remove_prefix(a[1] == '-' ? 2 : 1);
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
  auto self = shared_from_this();
  {
    std::lock_guard<std::mutex> g(loopsMu_);
    ++loops_;
  }
  base::Error startErr = common::Launch("system_metrics_collector", [self] {
    // The loop was counted before it started, so Run cannot miss it.
    base::Defer done([&] { self->loopEnded(); });
    while (!self->ctx.IsDone()) {
      auto [m, err] = common::CollectSystemMetrics(self->opts_.SysMetricsSample);
      if (err) {
        log::Warnf("collect system metrics failed: %v", err);
      } else {
        std::unique_lock<std::shared_mutex> g(self->sysMetricsMu);
        self->latestSysMetrics = m;
      }
      self->ctx.WaitFor(std::chrono::nanoseconds(self->opts_.SysMetricsPause.Nanoseconds()));
    }
  });
  if (startErr) loopEnded();  // it never ran: Run must not wait for it
}

base::Result<std::string> Agent::debugTasksDocument(bool full) {
  std::map<std::string, DebugTaskStatus> doc;
  std::vector<std::string> secrets;
  taskMap.Range([&](const int64_t& id, const std::shared_ptr<Task>& t) {
    auto m = t->migrator.load();
    if (!m) return true;
    doc.emplace(std::to_string(id), m->GetStatus(full));
    auto s = taskSecrets(*t);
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
    log::Errorf("encode debug tasks fail: %v", doc.err());
    c.Data(500, "text/plain; charset=utf-8", "encode debug tasks fail\n");
    return;
  }
  c.Data(200, "application/json", *doc + "\n");
}

void Agent::startDebugServer() {
  const int64_t port = debugServerPort(config::GetConfig());
  if (port == 0) return;
  auto slot = std::make_shared<serverSlot>();
  debugServer_ = slot;
  std::weak_ptr<Agent> weak = weak_from_this();
  const std::string addr = opts_.DebugListenHost + ":" + std::to_string(port);
  common::Launch("debug_server", [slot, weak, addr, root = ctx] {
    auto h = newServer(addr);
    h->Any("/debug/tasks", {[weak](const base::Context&, RequestContext& c) {
             auto self = weak.lock();
             if (!self) {
               c.Data(500, "text/plain; charset=utf-8", "agent is nil\n");
               return;
             }
             self->handleDebugTasks(c);
           }});
    log::Infof("Debug server listening on %s", addr);
    tamber::pkg::app::server::Tamber* server = h.get();
    {
      std::lock_guard<std::mutex> g(slot->mu);
      slot->server = std::move(h);
    }
    base::Error err;
    if (!root.IsDone()) err = server->Run();
    if (err && !root.IsDone()) log::Errorf("debug server error: %v", err);
    std::lock_guard<std::mutex> g(slot->mu);
    slot->ended = true;
    slot->cv.notify_all();
  });
}

void Agent::startPprofServer() {
  const int64_t port = pprofServerPort(config::GetConfig());
  if (port == 0) return;
  auto slot = std::make_shared<serverSlot>();
  pprofServer_ = slot;
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  common::Launch("pprof", [slot, addr, root = ctx] {
    auto h = newServer(addr);
    h->GET("/debug/pprof/", {[](const base::Context&, RequestContext& c) {
             c.Data(200, "text/html; charset=utf-8",
                    "<html><head><title>/debug/pprof/</title></head><body>\n"
                    "<p>Profiles and diagnostics of this process:</p>\n"
                    "<a href=\"cmdline\">cmdline</a> the command line, secrets masked<br>\n"
                    "<a href=\"dynconf?cmd=list\">dynconf</a> the run-time settings<br>\n"
                    "<a href=\"memstats\">memstats</a> the allocator's statistics<br>\n"
                    "</body></html>\n");
           }});
    h->GET("/debug/pprof/cmdline", {[](const base::Context&, RequestContext& c) {
             std::ifstream in("/proc/self/cmdline", std::ios::binary);
             std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             std::vector<std::string> args;
             std::string cur;
             for (char ch : raw) {
               if (ch == '\0') {
                 args.push_back(std::move(cur));
                 cur.clear();
               } else {
                 cur.push_back(ch);
               }
             }
             if (!cur.empty()) args.push_back(std::move(cur));
             c.Data(200, "text/plain; charset=utf-8", redactedCmdline(args));
           }});
    h->Any("/debug/pprof/dynconf", {[](const base::Context&, RequestContext& c) {
             writeReply(c, kadri::dynconf::Default().Handle(c.FormValue("cmd"), c.FormValue("args")));
           }});
    h->GET("/debug/pprof/memstats", {[root](const base::Context&, RequestContext& c) {
             writeReply(c, kadri::memstats::Handle(kadri::memstats::ProcessSource(), root, c.Query("seconds"),
                                                   c.Query("sort"), base::Duration(0)));
           }});
    for (const char* path : {"/debug/pprof/profile", "/debug/pprof/symbol", "/debug/pprof/trace", "/debug/requests",
                             "/debug/events"}) {
      std::string p = path;
      h->GET(p, {[p](const base::Context&, RequestContext& c) { notAvailable(c, p); }});
    }
    tamber::pkg::app::server::Tamber* server = h.get();
    {
      std::lock_guard<std::mutex> g(slot->mu);
      slot->server = std::move(h);
    }
    base::Error err;
    if (!root.IsDone()) err = server->Run();
    if (err && !root.IsDone()) log::Errorf("pprof listen fail: %s", err.Message());
    std::lock_guard<std::mutex> g(slot->mu);
    slot->ended = true;
    slot->cv.notify_all();
  });
}

void Agent::stopServers() {
  for (const auto& slot : {debugServer_, pprofServer_}) {
    if (!slot) continue;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> g(slot->mu);
    while (!slot->ended && std::chrono::steady_clock::now() < deadline) {
      if (slot->server && slot->server->IsRunning()) {
        auto* server = slot->server.get();
        g.unlock();
        auto [sctx, scancel] = base::WithTimeout(base::Background(), std::chrono::seconds(3));
        server->Shutdown(sctx);
        scancel();
        g.lock();
      }
      slot->cv.wait_for(g, std::chrono::milliseconds(20));
    }
  }
}

}  // namespace migrator::agent
