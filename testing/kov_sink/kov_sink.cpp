/*
 * Runs the HTTP engine on a thread of its own and routes each request to SinkHandlers, which work
 * on the sink's store. Start picks the transport, launches the thread and polls until the engine
 * runs, its Run returns or ten seconds pass. Stop shuts the engine down and joins the thread; the
 * destructor calls it too, so the thread cannot outlive the object it points to.
 */
#include "testing/kov_sink/kov_sink.h"

#include <chrono>
#include <cstdlib>

#include "lib/base/context.h"
#include "lib/ioloom/poll_manager.h"
#include "lib/tamber/pkg/network/ioloom/transport.h"
#include "lib/tamber/pkg/network/standard/transport.h"

namespace testing_util::kov_sink {
namespace {

namespace config = tamber::pkg::common::config;
using tamber::pkg::app::RequestContext;

// "host:port" -> port, or 0.
int PortOf(const std::string& addr) {
  // The last colon is the one before the port, even in an IPv6 address: "[::1]:8080" gives 8080.
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return 0;
  return std::atoi(addr.c_str() + colon + 1);
}

// The port the transporter's listener is bound to, or 0.
int BoundPort(tamber::pkg::network::Transporter* t) {
  namespace network = tamber::pkg::network;
  if (auto* st = dynamic_cast<network::standard::transport*>(t)) {
    if (auto ln = st->Listener()) return PortOf(ln->Address()->String());
  }
  if (auto* np = dynamic_cast<network::ioloom::transporter*>(t)) {
    if (auto ln = np->Listener()) return PortOf(ln->Addr()->String());
  }
  return 0;
}

}  // namespace

// handlers_ keeps a pointer to store_, so store_ must stay declared before it in the class.
KovSink::KovSink(const ServerOptions& opts)
    : opts_(opts), store_(opts.buckets), handlers_(&store_, opts.wire) {}

KovSink::~KovSink() { (void)Stop(); }

std::string KovSink::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

base::Result<std::unique_ptr<KovSink>> KovSink::Start(ServerOptions opts) {
  std::unique_ptr<KovSink> sink(new KovSink(opts));
  std::string addr = opts.bind + ":" + std::to_string(opts.port);
  int read_buffer = opts.read_buffer_size;
  std::vector<config::Option> options = {
      tamber::pkg::app::server::WithNetwork("tcp"),
      tamber::pkg::app::server::WithHostPorts(addr),
      {[read_buffer](config::Options* o) {
        o->StreamRequestBody = true;
        // Bodies up to this size are read ahead whole; longer ones stream.
        o->MaxRequestBodySize = 64 << 10;
        o->ReadBufferSize = read_buffer;
        o->DisablePrintRoute = true;
        o->DisablePreParseMultipartForm = true;
        o->NoDefaultContentType = true;
        o->ExitWaitTimeout = base::Duration(2'000'000'000);
      }},
  };
  if (opts.transport == "standard") {
    options.push_back({[](config::Options* o) {
      o->TransporterNewer = [](const config::Options& so) {
        return std::shared_ptr<tamber::pkg::network::Transporter>(
            tamber::pkg::network::standard::NewTransporter(so));
      };
    }});
  } else if (opts.transport == "ioloom") {
    if (opts.poll_loops > 0) {
      // This sets the pollers of the whole process, and it is done before the engine exists. On
      // the early returns here engine_ is still null, which Stop checks for when the sink is
      // destroyed.
      if (base::Error err = ioloom::pollmanager().SetNumLoops(opts.poll_loops)) return err;
    }
    options.push_back({[](config::Options* o) {
      o->TransporterNewer = [](const config::Options& so) {
        return std::shared_ptr<tamber::pkg::network::Transporter>(
            tamber::pkg::network::ioloom::NewTransporter(so));
      };
    }});
  } else {
    return base::New("kov sink: unknown transport \"" + opts.transport + "\"");
  }
  sink->engine_ = tamber::pkg::app::server::New(options);
  // The raw pointer stays valid when the unique_ptr is moved to the caller, as the sink itself
  // stays where it is on the heap.
  KovSink* self = sink.get();
  auto handler = [self](const base::Context&, RequestContext& c) { self->handlers_.Handle(c); };
  sink->engine_->Any("/*key", {handler});

  sink->run_ = std::thread([self] {
    // The error is stored before the flag is set, so whoever sees run_done_ true can read
    // run_err_.
    self->run_err_ = self->engine_->Run();
    self->run_done_.store(true);
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!sink->engine_->IsRunning() && !sink->run_done_.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!sink->engine_->IsRunning()) {
    // If Run has not returned, Close is called to end it, since join would otherwise wait for it.
    // Setting stopped_ turns the destructor's Stop into a no-op.
    if (!sink->run_done_.load()) (void)sink->engine_->Close();
    sink->run_.join();
    sink->stopped_ = true;
    return sink->run_err_ ? sink->run_err_ : base::New("kov sink: the server did not start");
  }
  // With port 0 the system chooses the port, so it is read back from the listener; the requested
  // port is used when the listener gives none.
  sink->port_ = BoundPort(sink->engine_->GetTransporter().get());
  if (sink->port_ == 0) sink->port_ = opts.port;
  return sink;
}

base::Error KovSink::Stop() {
  if (stopped_ || engine_ == nullptr) return {};
  // Set before the shutdown, so a second call returns at once with no error, even if the first one
  // failed.
  stopped_ = true;
  base::Error err;
  if (engine_->IsRunning()) err = engine_->Shutdown(base::Background());
  // Needed even when the engine ended by itself: destroying a joinable std::thread terminates the
  // process.
  if (run_.joinable()) run_.join();
  return err;
}

}  // namespace testing_util::kov_sink
