#include "lib/platform/logs/default_logger.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lib/base/thread.h"
#include "lib/platform/logs/console_provider.h"
#include "lib/platform/logs/package_values.h"

namespace platform::logs {
namespace {

constexpr auto kLivenessInterval = std::chrono::seconds(15);

// The package's state lives until the process ends (never destroyed, so a process that exits
// without Shutdown does not wait for the reporter at exit).
struct State {
  std::mutex mu;
  std::condition_variable wake;
  std::shared_ptr<Logger> logger;  // guarded by mu
  bool started = false;
  bool stopping = false;
  base::Thread liveness;
};

State& state() {
  static State* s = new State();
  return *s;
}

void livenessReport(std::shared_ptr<LogMetrics> metrics) {
  State& s = state();
  std::unique_lock<std::mutex> lk(s.mu);
  while (!s.wake.wait_for(lk, kLivenessInterval, [&s] { return s.stopping; })) {
    lk.unlock();
    metrics->liveness();
    lk.lock();
  }
}

}  // namespace

std::shared_ptr<Logger> NewConsoleLogger() {
  auto l = Logger::NewLogger(1024);
  auto console = NewConsoleProvider();
  (void)console->Init();
  (void)l->AddProvider(console);
  return l;
}

void Init() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.started) return;
  s.started = true;
  s.logger = NewConsoleLogger();
  s.logger->StartLogger();
  s.logger->SetCallDepth(3);
  // The first liveness store goes out now, before any record; then one every 15 s.
  std::shared_ptr<LogMetrics> metrics = PackageSetup().metrics;
  metrics->liveness();
  (void)s.liveness.Start([metrics] { livenessReport(metrics); }, {.name = "logs-liveness"});
}

std::shared_ptr<Logger> defaultLogger() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.mu);
  return s.logger;
}

void Shutdown() {
  State& s = state();
  std::shared_ptr<Logger> l;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.stopping) return;
    s.stopping = true;
    s.wake.notify_all();
    l = s.logger;
  }
  s.liveness.Join();
  if (l) l->Stop();
}

}  // namespace platform::logs
