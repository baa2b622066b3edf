// A small server with the control API's three routes (GET /health, POST
// /close, POST /stop) on TCP or a Unix-domain socket, for the curl and
// robustness tests and the load comparison.
//   control_server --network unix --addr /tmp/s.sock
//   control_server --network tcp --addr 127.0.0.1:8080 [--idle-timeout 2s]
//                  [--max-body 4194304] [--read-timeout 180s] [--write-timeout 60s]
//                  [--exit-wait 5s]
//                  [--transport standard|ioloom]   (default: the poller, ioloom)
//                  [--test-routes on]   (adds GET /slow?ms=N&us=M, a handler that sleeps N ms
//                                        and M us, at most 10 s, or with &spin=1 keeps its
//                                        core busy as long; &id=X is echoed as "slept X"),
//                                        and GET /slow-peak, the most /slow
//                                        handlers that ran at once so far, for the
//                                        robustness checks, and POST /form-field?name=F,
//                                        which answers the form's field F read by
//                                        PostForm, for the upload benchmark, and POST
//                                        /body-length[?append=X], the body's length read by
//                                        BodyE, after AppendBody of X when asked)
//                  [--pre-parse off]   (multipart forms are read only when the handler asks)
//                  [--static DIR]   (GET /files/NAME serves DIR/files/NAME, for the
//                                    robustness checks)
//                  [--tls-cert FILE --tls-key FILE]   (serves TLS with that PEM chain and key)
//                  [--tls-addr ADDR]   (with the two above: the address above serves plain
//                                       HTTP, and GET /health is served over TLS on this TCP
//                                       address too, by the standard transport, for the soak)
// POST /close (or SIGINT/SIGTERM) shuts the server down gracefully; POST
// /stop stores 0 into the status word. Prints "listening" once serving.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <memory>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/duration.h"
#include "lib/tamber/pkg/app/context.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "lib/tamber/pkg/network/tls.h"

namespace {

using tamber::pkg::app::RequestContext;
namespace config = tamber::pkg::common::config;

int usage() {
  std::fprintf(stderr,
               "usage: control_server --network tcp|unix --addr ADDR [--idle-timeout D] "
               "[--read-timeout D] [--write-timeout D] [--max-body N] [--exit-wait D] "
               "[--transport standard|ioloom] [--test-routes on] [--static DIR] "
               "[--pre-parse on|off] [--tls-cert FILE --tls-key FILE [--tls-addr ADDR]]\n");
  return 2;
}

// What GET /slow was asked: ms and us add up to the handler's time (at most 10 s), spin=1
// computes instead of sleeping, id names the answer. The arguments are read in place, without
// copies, so that a handler asked for no time costs about what one that reads a single
// argument does: the transports are compared by it.
struct SlowQuery {
  long micros = 0;
  bool spin = false;
  std::string id;
};

// A decimal count: the digits after an optional sign, up to the first other byte, clamped to
// [0, limit] (a negative count is 0).
long ClampedCount(std::string_view v, long limit) {
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  long n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    n = std::min(limit, n * 10 + (v[i] - '0'));
  }
  return negative ? 0 : n;
}

SlowQuery ReadSlowQuery(RequestContext& c) {
  constexpr long kMaxMicros = 10'000'000;
  const tamber::pkg::protocol::Args& args = c.QueryArgs();  // the first value of a key counts
  SlowQuery q;
  q.micros = std::min(kMaxMicros, ClampedCount(args.Peek("ms"), kMaxMicros / 1000) * 1000 +
                                      ClampedCount(args.Peek("us"), kMaxMicros));
  q.spin = args.Peek("spin") == "1";
  q.id = args.Peek("id");
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  std::string network = "unix";
  std::string addr;
  std::vector<config::Option> opts;
  bool testRoutes = false;
  bool preParseOff = false;
  std::string tlsCert, tlsKey, tlsAddr, staticDir;
  // The options a TLS side server shares with the main one: all but the transport and address.
  std::vector<config::Option> shared;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    std::string v = argv[i + 1];
    if (k == "--network") {
      network = v;
    } else if (k == "--addr") {
      addr = v;
    } else if (k == "--idle-timeout" || k == "--read-timeout" || k == "--write-timeout" ||
               k == "--exit-wait") {
      auto d = base::ParseDuration(v);
      if (!d.ok()) return usage();
      base::Duration dur = *d;
      if (k == "--idle-timeout") {
        shared.push_back({[dur](config::Options* o) { o->IdleTimeout = dur; }});
      }
      if (k == "--read-timeout") {
        shared.push_back({[dur](config::Options* o) { o->ReadTimeout = dur; }});
      }
      if (k == "--write-timeout") {
        shared.push_back({[dur](config::Options* o) { o->WriteTimeout = dur; }});
      }
      if (k == "--exit-wait") {
        shared.push_back({[dur](config::Options* o) { o->ExitWaitTimeout = dur; }});
      }
    } else if (k == "--transport") {
      if (v == "ioloom") {
        opts.push_back({[](config::Options* o) {
          o->TransporterNewer = [](const config::Options& so) {
            return std::shared_ptr<tamber::pkg::network::Transporter>(
                tamber::pkg::network::ioloom::NewTransporter(so));
          };
        }});
      } else if (v == "standard") {
        opts.push_back({[](config::Options* o) {
          o->TransporterNewer = [](const config::Options& so) {
            return std::shared_ptr<tamber::pkg::network::Transporter>(
                tamber::pkg::network::standard::NewTransporter(so));
          };
        }});
      } else {
        return usage();
      }
    } else if (k == "--tls-cert") {
      tlsCert = v;
    } else if (k == "--tls-key") {
      tlsKey = v;
    } else if (k == "--tls-addr") {
      tlsAddr = v;
    } else if (k == "--static") {
      staticDir = v;
    } else if (k == "--test-routes") {
      testRoutes = v == "on";
    } else if (k == "--pre-parse") {
      if (v != "on" && v != "off") return usage();
      preParseOff = v == "off";
    } else if (k == "--max-body") {
      char* end = nullptr;
      int64_t n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') return usage();
      shared.push_back({[n](config::Options* o) { o->MaxRequestBodySize = n; }});
    } else {
      return usage();
    }
  }
  if (addr.empty() || (argc - 1) % 2 != 0) return usage();
  if (tlsCert.empty() != tlsKey.empty() || (!tlsAddr.empty() && tlsCert.empty())) return usage();
  opts.insert(opts.begin(), shared.begin(), shared.end());
  config::Option tlsOpt;
  if (!tlsCert.empty()) {
    auto tls = std::make_shared<tamber::pkg::network::TLSConfig>();
    tls->CertFile = tlsCert;
    tls->KeyFile = tlsKey;
    tlsOpt = {[tls](config::Options* o) { o->TLS = tls; }};
    if (tlsAddr.empty()) opts.push_back(tlsOpt);
  }
  opts.push_back(tamber::pkg::app::server::WithNetwork(network));
  opts.push_back(tamber::pkg::app::server::WithHostPorts(addr));
  // One option for both (a lambda more before the routes would rename theirs, which the hot
  // functions' list names).
  opts.push_back({[preParseOff](config::Options* o) {
    o->DisablePrintRoute = true;
    o->DisablePreParseMultipartForm = preParseOff;
  }});

  // Signals are taken by one waiting thread only.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  auto [root, cancel] = base::WithCancel(base::Background());
  std::atomic<int32_t> status{1};

  auto h = tamber::pkg::app::server::New(opts);
  h->GET("/health", {[](const base::Context&, RequestContext& c) { c.JSON(200, std::string("ok")); }});
  h->POST("/close", {[cancel = cancel](const base::Context&, RequestContext& c) {
            cancel();
            c.SetStatusCode(200);
          }});
  h->POST("/stop", {[&status](const base::Context&, RequestContext& c) {
            status.exchange(0);
            c.SetStatusCode(200);
          }});

  // /slow handlers running now, and the most that ran at once.
  std::atomic<int> slowNow{0};
  std::atomic<int> slowPeak{0};
  if (testRoutes) {
    h->GET("/slow", {[&slowNow, &slowPeak](const base::Context&, RequestContext& c) {
             const SlowQuery q = ReadSlowQuery(c);
             const auto d = std::chrono::microseconds(q.micros);
             int now = slowNow.fetch_add(1) + 1;
             for (int peak = slowPeak.load(); now > peak && !slowPeak.compare_exchange_weak(peak, now);) {
             }
             if (q.spin) {
               // Computes (keeps its core busy) instead of sleeping.
               const auto end = std::chrono::steady_clock::now() + d;
               while (std::chrono::steady_clock::now() < end) {
               }
             } else {
               std::this_thread::sleep_for(d);
             }
             slowNow.fetch_sub(1);
             // With &id=X the answer names its request ("slept X"), for checks of their order.
             c.JSON(200, q.id.empty() ? std::string("slept") : "slept " + q.id);
           }});
    h->GET("/slow-peak", {[&slowPeak](const base::Context&, RequestContext& c) {
             c.JSON(200, std::to_string(slowPeak.load()));
           }});
    h->POST("/form-field", {[](const base::Context&, RequestContext& c) {
              c.JSON(200, c.PostForm(c.Query("name")));
            }});
    h->POST("/body-length", {[](const base::Context&, RequestContext& c) {
              auto [extra, append] = c.GetQuery("append");
              if (append) c.Request.AppendBody(extra);
              auto body = c.Request.BodyE();
              if (!body.ok()) {
                c.String(400, "%s", body.err().Message());
                return;
              }
              c.JSON(200, std::to_string(body->size()));
            }});
  }

  std::thread sig([&set, cancel = cancel, root = root] {
    for (;;) {
      timespec ts{0, 100'000'000};
      if (sigtimedwait(&set, nullptr, &ts) > 0 || root.IsDone()) {
        cancel();
        return;
      }
    }
  });

  if (!staticDir.empty()) h->Static("/files", staticDir);

  // The TLS side server: GET /health only.
  std::unique_ptr<tamber::pkg::app::server::Tamber> side;
  if (!tlsAddr.empty()) {
    std::vector<config::Option> sideOpts = shared;
    sideOpts.push_back(tlsOpt);
    sideOpts.push_back(tamber::pkg::app::server::WithNetwork("tcp"));
    sideOpts.push_back(tamber::pkg::app::server::WithHostPorts(tlsAddr));
    sideOpts.push_back({[](config::Options* o) { o->DisablePrintRoute = true; }});
    side = tamber::pkg::app::server::New(sideOpts);
    side->GET("/health", {[](const base::Context&, RequestContext& c) {
                c.JSON(200, std::string("ok"));
              }});
  }

  base::Error runErr, sideErr;
  std::thread run([&] { runErr = h->Run(); cancel(); });
  std::thread sideRun;
  if (side) sideRun = std::thread([&] { sideErr = side->Run(); cancel(); });
  // Wait until serving (or a failed start), then announce it.
  while ((!h->IsRunning() || (side && !side->IsRunning())) && !root.IsDone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (h->IsRunning() && (!side || side->IsRunning())) {
    std::printf("listening %s %s\n", network.c_str(), addr.c_str());
    std::fflush(stdout);
  }
  root.Wait();
  base::Error shutErr = h->Shutdown(base::Background());
  run.join();
  if (side) {
    (void)side->Shutdown(base::Background());
    sideRun.join();
  }
  sig.join();
  if (side && side->status() != tamber::pkg::route::statusClosed) {
    std::fprintf(stderr, "control_server: TLS side server: %s\n",
                 sideErr ? sideErr.Message().c_str() : "did not run");
    return 1;
  }
  if (h->status() != tamber::pkg::route::statusClosed || shutErr) {
    // A server that never ran (a busy port) is reported by why it did not, not by the
    // shutdown that found it not running.
    std::fprintf(stderr, "control_server: %s\n", (runErr ? runErr : shutErr).Message().c_str());
    return 1;
  }
  return 0;
}
