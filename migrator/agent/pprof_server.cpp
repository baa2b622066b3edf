// The agent's profiling server on the loopback interface: the profile index, the command
// line with its secrets masked, the CPU profile, symbol lookup, the run-time settings, the
// memory statistics, and the recent requests and events (as pages and as a trace). Every
// connection is served on its own thread, a few dozen at once; the waits of a profile or a
// statistics window end with their request or with the agent.
#include <fstream>
#include <iterator>

#include "common/named_task.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/panic.h"
#include "lib/kadri/dynconf/dynconf.h"
#include "lib/kadri/memstats/memstats.h"
#include "lib/kadri/pprof/cpu_profile.h"
#include "lib/kadri/pprof/symbol.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"
#include "migrator/agent/server_slot.h"

namespace migrator::agent {

namespace log = trace::log;
using tamber::pkg::app::RequestContext;

namespace {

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

// The context of one waiting request: it ends when the client goes (the transport senses it)
// or when the agent stops, whichever comes first.
class requestWait {
 public:
  requestWait(const base::Context& request, const base::Context& root) {
    auto [ctx, cancel] = base::WithCancel(request);
    ctx_ = ctx;
    cancel_ = cancel;
    onRoot_ = root.OnDone([cancel] { cancel(); });
  }
  ~requestWait() { cancel_(); }
  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  base::CancelRegistration onRoot_;
};

constexpr std::string_view kPprofIndex =
    "<html><head><title>/debug/pprof/</title></head><body>\n"
    "<p>Profiles and diagnostics of this process:</p>\n"
    "<a href=\"cmdline\">cmdline</a> the command line, secrets masked<br>\n"
    "<a href=\"dynconf?cmd=list\">dynconf</a> the run-time settings<br>\n"
    "<a href=\"memstats\">memstats</a> the allocator's statistics<br>\n"
    "<a href=\"profile?seconds=30\">profile</a> a CPU profile of 30 s (google-pprof)<br>\n"
    "<a href=\"symbol\">symbol</a> function names of code addresses<br>\n"
    "<a href=\"trace\">trace</a> recent requests and events as Chrome trace-event JSON<br>\n"
    "<a href=\"../requests\">requests</a> recent requests to the management service<br>\n"
    "<a href=\"../events\">events</a> the agent's events<br>\n"
    "</body></html>\n";

// The arguments of this process, secrets masked, NUL-separated.
void serveCmdline(RequestContext& c) {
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
}

void serveTrace(RequestContext& c, RequestLog& requests) {
  auto doc = requests.TraceEvents();
  if (!doc.ok()) {
    c.Data(500, "text/plain; charset=utf-8", "encode trace fail\n");
    return;
  }
  c.Header("Content-Disposition", "attachment; filename=\"trace.json\"");
  c.Data(200, "application/json", *doc);
}

// The profile, symbol, settings and memory routes: the waits of a profile or a statistics
// window end with their request or with root.
void addProfileRoutes(tamber::pkg::app::server::Tamber& h, const base::Context& root) {
  h.GET("/debug/pprof/", {[](const base::Context&, RequestContext& c) {
          c.Data(200, "text/html; charset=utf-8", std::string(kPprofIndex));
        }});
  h.GET("/debug/pprof/cmdline", {[](const base::Context&, RequestContext& c) { serveCmdline(c); }});
  h.Any("/debug/pprof/dynconf", {[](const base::Context&, RequestContext& c) {
          writeReply(c, kadri::dynconf::Default().Handle(c.FormValue("cmd"), c.FormValue("args")));
        }});
  h.GET("/debug/pprof/memstats", {[root](const base::Context& req, RequestContext& c) {
          requestWait wait(req, root);
          writeReply(c, kadri::memstats::Handle(kadri::memstats::ProcessSource(), wait.ctx(), c.Query("seconds"),
                                                c.Query("sort"), base::Duration(0)));
        }});
  h.GET("/debug/pprof/profile", {[root](const base::Context& req, RequestContext& c) {
          requestWait wait(req, root);
          writeReply(c, kadri::pprof::Profile(wait.ctx(), c.Query("seconds")));
        }});
  h.GET("/debug/pprof/symbol", {[](const base::Context&, RequestContext& c) {
          writeReply(c, kadri::pprof::Symbol(c.Request.QueryString(), base::FunctionNameAt));
        }});
  h.POST("/debug/pprof/symbol", {[](const base::Context&, RequestContext& c) {
           writeReply(c, kadri::pprof::Symbol(c.GetRawData(), base::FunctionNameAt));
         }});
}

// The pages of the recent requests and events, and their trace.
void addRequestLogRoutes(tamber::pkg::app::server::Tamber& h, const std::shared_ptr<RequestLog>& requests) {
  h.GET("/debug/requests", {[requests](const base::Context&, RequestContext& c) {
          c.Data(200, "text/html; charset=utf-8", requests->RequestsPage());
        }});
  h.GET("/debug/events", {[requests](const base::Context&, RequestContext& c) {
          c.Data(200, "text/html; charset=utf-8", requests->EventsPage());
        }});
  h.GET("/debug/pprof/trace", {[requests](const base::Context&, RequestContext& c) { serveTrace(c, *requests); }});
}

}  // namespace

void Agent::startPprofServer() {
  const int64_t port = pprofServerPort(config::GetConfig());
  if (port == 0) return;
  auto slot = std::make_shared<serverSlot>();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  base::Error startErr = common::Launch("pprof", [slot, addr, root = ctx, requests = requestLog_] {
    auto h = newLocalServer(addr);
    addProfileRoutes(*h, root);
    addRequestLogRoutes(*h, requests);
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
  if (!startErr) pprofServer_ = slot;  // a task that never started has nothing to end
}

}  // namespace migrator::agent
