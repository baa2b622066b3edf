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

std::mutex mu;
std::condition_variable wake;
std::shared_ptr<Logger> logger;  // guarded by mu
bool started = false;
bool stopping = false;
base::Thread liveness;

void livenessReport(std::shared_ptr<LogMetrics> metrics) {
  std::unique_lock<std::mutex> lk(mu);
  while (!stopping) {
    lk.unlock();
    metrics->liveness();
    lk.lock();
    wake.wait_for(lk, kLivenessInterval, [] { return stopping; });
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
  std::lock_guard<std::mutex> g(mu);
  if (started) return;
  started = true;
  logger = NewConsoleLogger();
  logger->StartLogger();
  logger->SetCallDepth(3);
  std::shared_ptr<LogMetrics> metrics = PackageSetup().metrics;
  (void)liveness.Start([metrics] { livenessReport(metrics); }, {.name = "logs-liveness"});
}

std::shared_ptr<Logger> defaultLogger() {
  std::lock_guard<std::mutex> g(mu);
  return logger;
}

void Shutdown() {
  std::shared_ptr<Logger> l;
  {
    std::lock_guard<std::mutex> g(mu);
    stopping = true;
    wake.notify_all();
    l = logger;
  }
  liveness.Join();
  if (l) l->Stop();
}

}  // namespace platform::logs
