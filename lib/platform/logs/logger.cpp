/*
 * Runs the life of the logger: start, one worker thread, flush and stop. The worker waits on mu_
 * for two record queues, flush requests and the stop flag, takes one input at a time under the
 * lock and handles it with the lock released, so a slow provider does not hold up callers that
 * need mu_. Text and plus providers are fed from one queue, key-value providers from the other.
 * wg_ counts the running worker and is what Flush and Stop look at; it stays unchanged when a
 * worker that caught an exception hands over to a new one. The provider lists are read without a
 * lock, so they must be complete before the worker starts.
 */
#include "lib/platform/logs/logger.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/base/panic.h"
#include "lib/base/thread.h"
#include "lib/platform/logs/agent_provider.h"
#include "lib/platform/logs/ctx_kvs.h"
#include "lib/platform/logs/package_values.h"

namespace platform::logs {
namespace {

// write may take only part of the text, so the rest is sent in further rounds. An error or a
// result of 0 ends the attempt, and the remaining text is dropped.
void writeStderr(const std::string& text) {
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

}  // namespace

// Shared by the waiting caller and the worker, so it outlives a Flush that timed out. done is read
// and written under mu_.
struct Logger::FlushRequest {
  bool done = false;
};

std::shared_ptr<Logger> Logger::NewLogger(int bufLen) { return NewLogger(bufLen, PackageSetup()); }

std::shared_ptr<Logger> Logger::NewLogger(int bufLen, LoggerSetup setup) {
  return std::make_shared<Logger>(bufLen, std::move(setup));
}

// A negative length becomes 0 before the cast, which would otherwise give a huge size. The four
// dash forms are built from values_, so values_ must stay declared before them: members are
// initialised in the order of declaration.
Logger::Logger(int bufLen, LoggerSetup setup)
    : bufLen_(bufLen > 0 ? static_cast<size_t>(bufLen) : 0),
      values_(std::move(setup.values)),
      brastBytes_(orDash(values_.brast)),
      hostIPBytes_(orDash(values_.hostIP)),
      clusterBytes_(orDash(values_.cluster)),
      stageBytes_(orDash(values_.stage)),
      metrics_(std::move(setup.metrics)),
      shipper_(std::move(setup.shipper)) {}

Logger::~Logger() = default;

void Logger::addKVProvider(std::shared_ptr<KVLogProvider> provider) {
  kvproviders_.push_back(std::move(provider));
}
void Logger::addPlusProvider(std::shared_ptr<LogProviderPlus> provider) {
  providerPluses_.push_back(std::move(provider));
}
void Logger::addTextProvider(std::shared_ptr<LogProvider> provider) {
  providers_.push_back(std::move(provider));
}

void Logger::StartLogger() {
  int32_t idle = 0;
  // Of several threads calling at once, one changes 0 to 1 and goes on; the others return.
  if (!isRunning_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return;
  if (providers_.empty() && kvproviders_.empty() && providerPluses_.empty()) {
    writeStderr("logger's providers is nil.\n");
    return;
  }
  initProviders();
  {
    std::lock_guard<std::mutex> g(mu_);
    // Counted before the thread exists, so that a Flush or Stop right after the start finds a
    // worker to wait for, and a worker that ends quickly has a count to take back.
    ++wg_;
  }
  if (!startWorker()) {
    // No worker: records fill the queues and are then dropped and counted; callers never wait.
    std::lock_guard<std::mutex> g(mu_);
    --wg_;
  }
}

// A provider whose Init fails is reported but stays in its list and is still handed records. This
// runs on the caller's thread before the worker starts, which is why the lists can be changed here
// without a lock.
void Logger::initProviders() {
  bool hasAgent = false;
  for (auto& p : providers_) {
    if (base::Error err = p->Init()) writeStderr("provider Init() error:" + err.Message() + "\n");
  }
  for (auto& p : providerPluses_) {
    if (base::Error err = p->Init()) {
      writeStderr("providerPlus Init() error:" + err.Message() + "\n");
    }
    if (p->TypeName() == "*provider.SinkwellProvider") hasAgent = true;
  }
  for (auto& p : kvproviders_) {
    if (base::Error err = p->Init()) writeStderr("kvProvider Init() error:" + err.Message() + "\n");
    if (dynamic_cast<AgentProvider*>(p.get()) != nullptr) hasAgent = true;
  }
  // The agent provider is added when the environment flag is set, no agent was found in the two
  // lists above and it was not disabled. It is appended after the loops, so its Init is called
  // separately here.
  if (values_.inDRAVIK && !hasAgent && !disableAgentProvider_) {
    auto agent = NewAgentProvider(shipper_ ? shipper_ : DefaultLogShipper());
    kvproviders_.push_back(agent);
    (void)agent->Init();
  }
}

bool Logger::startWorker() {
  // The thread holds a shared reference, so the logger cannot be destroyed while its worker runs,
  // even when the callers have let go of it.
  std::shared_ptr<Logger> self = shared_from_this();
  base::Error err = base::Go([self] { self->workerMain(); }, {.name = "logs-worker"});
  if (err) writeStderr("log SDK worker start error: " + err.Message() + "\n");
  return !err;
}

// An exception ends workerLoop but not the service: a new thread runs this function from the start
// while the old one returns without workerExit, so wg_ still stands for one worker. A normal
// return of workerLoop means that a stop was asked for, and that alone leads to workerExit.
void Logger::workerMain() {
  for (;;) {
    try {
      workerLoop();
      break;
    } catch (...) {
      base::PanicInfo info = base::DescribePanic(std::current_exception(), 0);
      writeStderr("log SDK worker panic: " + info.value + "\n");
    }
    // A new worker takes over; when no thread can be had, this one carries on.
    if (startWorker()) return;
  }
  workerExit();
}

void Logger::workerLoop() {
  for (;;) {
    LogMsg msg;
    KVLogMsg kv;
    std::shared_ptr<FlushRequest> req;
    Input in;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return !buf_.empty() || !kvbuf_.empty() || !flush_.empty() || stop_; });
      // Ready inputs are taken in turn, none before the others.
      bool ready[4] = {!buf_.empty(), !kvbuf_.empty(), !flush_.empty(), stop_};
      // The search starts one place after the last input taken, so a busy record queue cannot hold
      // back a flush or stop. Example: with nextInput_ at 1 and records and a flush ready, place 1
      // is skipped, 2 (flush) is taken and nextInput_ becomes 3; the next round skips 3 and wraps
      // to 0, the records. The wait above ensures that one place is ready, so the search ends.
      unsigned pick = nextInput_;
      while (!ready[pick % 4]) ++pick;
      nextInput_ = pick + 1;
      in = static_cast<Input>(pick % 4);
      switch (in) {
        case Input::Record:
          // The record leaves the queue before it is handled, so one that makes a provider throw
          // is not tried again by the next worker.
          msg = std::move(buf_.front());
          buf_.pop_front();
          break;
        case Input::KVRecord:
          kv = std::move(kvbuf_.front());
          kvbuf_.pop_front();
          break;
        case Input::Flush:
          req = std::move(flush_.front());
          flush_.pop_front();
          break;
        case Input::Stop:
          // The flag is cleared as it is taken; what is still queued is left to the drain in
          // workerExit.
          stop_ = false;
          return;
      }
    }
    switch (in) {
      case Input::Record: handle(msg); break;
      case Input::KVRecord: handle(kv); break;
      case Input::Flush: {
        // Must come before the lock below, because cleanBuf takes mu_ itself and the mutex is not
        // recursive.
        cleanBuf();
        std::lock_guard<std::mutex> g(mu_);
        req->done = true;
        endedCv_.notify_all();
        break;
      }
      case Input::Stop: break;
    }
  }
}

// wg_ goes down last, so Stop returns true after the drain and the Destroy calls and not before.
// The catch keeps a throwing provider from skipping that step, which would leave Stop waiting
// until its timeout.
void Logger::workerExit() {
  isRunning_.store(0, std::memory_order_release);
  try {
    cleanBuf();
    for (auto& p : providers_) (void)p->Destroy();
    for (auto& p : kvproviders_) (void)p->Destroy();
    for (auto& p : providerPluses_) (void)p->Destroy();
  } catch (...) {
    base::PanicInfo info = base::DescribePanic(std::current_exception(), 0);
    writeStderr("log SDK worker panic: " + info.value + "\n");
  }
  std::lock_guard<std::mutex> g(mu_);
  --wg_;
  endedCv_.notify_all();
}

// The line is encoded once and shared by the text providers; plus providers get the record itself.
void Logger::handle(LogMsg& msg) {
  std::string line = encode2Text(msg);
  for (auto& p : providers_) (void)p->WriteMsg(line, msg.Level);
  for (auto& p : providerPluses_) (void)p->Write(msg);
}

void Logger::handle(KVLogMsg& msg) {
  for (auto& p : kvproviders_) (void)p->WriteMsgKVs(msg.level, msg.msg, msg.headers, msg.kvs);
}

// Takes text records first and key-value records when there are none. The lock is released around
// each handle call, so records put meanwhile are drained too. The providers are flushed after both
// queues were found empty in the same look.
void Logger::cleanBuf() {
  for (;;) {
    LogMsg msg;
    KVLogMsg kv;
    bool haveMsg = false, haveKV = false;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!buf_.empty()) {
        msg = std::move(buf_.front());
        buf_.pop_front();
        haveMsg = true;
      } else if (!kvbuf_.empty()) {
        kv = std::move(kvbuf_.front());
        kvbuf_.pop_front();
        haveKV = true;
      }
    }
    if (haveMsg) {
      handle(msg);
    } else if (haveKV) {
      handle(kv);
    } else {
      break;
    }
  }
  for (auto& p : providers_) (void)p->Flush();
  for (auto& p : kvproviders_) (void)p->Flush();
  for (auto& p : providerPluses_) (void)p->Flush();
}

bool Logger::Flush(std::chrono::milliseconds timeout) {
  auto req = std::make_shared<FlushRequest>();
  std::unique_lock<std::mutex> lk(mu_);
  if (wg_ == 0) return false;
  flush_.push_back(req);
  cv_.notify_one();
  // The wait also ends when the worker does, so done is tested again: a worker that ended without
  // answering gives false and not a false success.
  return endedCv_.wait_for(lk, timeout, [&] { return req->done || wg_ == 0; }) && req->done;
}

bool Logger::Stop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  // A logger that was never started, or whose worker has already ended, counts as stopped. Leaving
  // stop_ alone here keeps a stale request from ending a later worker.
  if (wg_ == 0) return true;
  stop_ = true;
  cv_.notify_one();
  return endedCv_.wait_for(lk, timeout, [&] { return wg_ == 0; });
}

Level Logger::CtxLevel(const base::Context& ctx) const {
  if (enableDynamic_) {
    // A level in the context replaces the logger's own in both directions, lower or higher;
    // without one, the logger's level holds.
    if (auto level = ctx.Value<int>(DynamicLogLevelKey)) return *level;
  }
  return GetLevel();
}

}  // namespace platform::logs
