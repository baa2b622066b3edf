// The service logger: each record is prepared in the calling thread and put on a bounded queue
// without waiting (a full queue drops and counts it); one worker thread hands records to the
// providers and is replaced by a new one when a provider throws. Any thread may log at any
// time; providers are added before StartLogger and the flags are set before it too.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <type_traits>
#include <vector>

#include "lib/base/context.h"
#include "lib/platform/logs/encoder.h"
#include "lib/platform/logs/level.h"
#include "lib/platform/logs/log_metrics.h"
#include "lib/platform/logs/log_shipper.h"
#include "lib/platform/logs/provider.h"
#include "lib/platform/logs/record.h"
#include "lib/platform/logs/utils/fmt_sprintf.h"
#include "lib/platform/logs/utils/value.h"
#include "lib/trace/log/logger.h"

namespace platform::logs {

using trace::log::FormatString;

// The values a logger takes from the host environment and the package start-up.
struct LineValues {
  std::string brast;    // the service name; "-" in text lines when empty
  std::string hostIP;   // as the environment has them (key-value headers) ...
  std::string cluster;  // ... and with "-" for an empty one in text lines
  std::string stage;
  std::string podName;
  std::string env;
  bool inDRAVIK = false;
  std::array<char, 5> zone{};  // the local zone offset, e.g. "+0800"
  bool enableSecMark = false;  // the marked record form
  std::string currVersion;     // the image version
};

// What a logger is built with besides its queue length.
struct LoggerSetup {
  LineValues values;
  std::shared_ptr<LogMetrics> metrics;
  // The client behind an agent provider the logger adds inside the container platform; the
  // process's (DefaultLogShipper) when null.
  std::shared_ptr<LogShipper> shipper;
};

// The source-root prefix cut from full source paths.
std::string sourceRoot();

// "file:line" of where (file "???" and line 0 when unknown), the file cut to its base name, or
// in full without a leading sourceRoot when fullPath is set.
std::string location(const std::source_location& where, bool fullPath);

class Logger : public std::enable_shared_from_this<Logger> {
 public:
  // A logger with both record queues of bufLen places, level LevelDebug, call depth 2, no
  // providers, all flags off; started by StartLogger. Uses the package's start-up values.
  static std::shared_ptr<Logger> NewLogger(int bufLen);
  static std::shared_ptr<Logger> NewLogger(int bufLen, LoggerSetup setup);
  Logger(int bufLen, LoggerSetup setup);  // use NewLogger
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Files the provider in one list, tested in this order: a key-value provider, a plus
  // provider, a text provider. Always no error.
  template <class P>
  base::Error AddProvider(std::shared_ptr<P> provider) {
    if constexpr (std::is_base_of_v<KVLogProvider, P>) {
      addKVProvider(std::move(provider));
    } else if constexpr (std::is_base_of_v<LogProviderPlus, P>) {
      addPlusProvider(std::move(provider));
    } else {
      static_assert(std::is_base_of_v<LogProvider, P>, "not a provider");
      addTextProvider(std::move(provider));
    }
    return nullptr;
  }
  // The entry operations capture their caller's source location, which wrappers pass on, so the
  // depth counts no frames here: above 0 a record without a location gets its caller's, at 0
  // or below it gets none.
  void SetCallDepth(int depth) { callDepth_ = depth; }
  void SetLevel(Level level) { level_.store(level, std::memory_order_relaxed); }
  Level GetLevel() const { return level_.load(std::memory_order_relaxed); }
  void UseFullPath() { useFullPath_ = true; }
  void SetZoneInfo(bool includeZone) { includeZone_ = includeZone; }
  void SetDisplayEnvInfo(bool addEnv) { addEnv_ = addEnv; }
  void DisableAgentProvider() { disableAgentProvider_ = true; }
  void SetDisableStdCtx() { disableStdCtx_ = true; }
  void EnableDynamicLogLevel() { enableDynamic_ = true; }

  // Marks the logger running, initialises the providers and starts the worker; a second call
  // does nothing. Without providers it says so on standard error and starts no worker.
  void StartLogger();
  // Asks the worker to drain and waits for it at most the timeout; false when it did not answer.
  bool Flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the worker: it drains the queues and destroys the providers. Waits at most the
  // timeout; false when the worker did not end in time.
  bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // The level in force for a record logged with ctx.
  Level CtxLevel(const base::Context& ctx) const;

  // One record at LevelError; the format is used unformatted when there are no arguments.
  template <class... A>
  void Error(FormatString format, const A&... args) {
    if (GetLevel() > LevelError) return;
    std::string msg;
    if constexpr (sizeof...(A) > 0) {
      msg = utils::FmtSprintf(format.text, args...);
    } else {
      msg = std::string(format.text);
    }
    fmtLog(base::Background(), LevelError, "", std::move(msg), {}, format.loc);
  }

  // The record pipeline of every entry operation: level, metrics, the context's key-values,
  // their texts, the marked form, the stack, and the non-waiting puts on the queues. where is
  // the caller's location, used when location is empty and the call depth is above 0.
  void fmtLog(const base::Context& ctx, Level level, std::string location, std::string msg,
              utils::Values kvs, const std::source_location& where);

  // The text line of a record.
  std::string encode2Text(const LogMsg& msg) const;

  bool isRunning() const { return isRunning_.load(std::memory_order_acquire) == 1; }
  const std::string& BRAST() const { return values_.brast; }
  // Records dropped because their queue was full, since construction.
  uint64_t DroppedRecords() const { return dropped_.load(std::memory_order_relaxed); }
  // The provider lists, for tests.
  size_t kvProviderCount() const { return kvproviders_.size(); }
  size_t providerCount() const { return providers_.size(); }

 private:
  struct FlushRequest;
  enum class Input { Record, KVRecord, Flush, Stop };

  void addKVProvider(std::shared_ptr<KVLogProvider> provider);
  void addPlusProvider(std::shared_ptr<LogProviderPlus> provider);
  void addTextProvider(std::shared_ptr<LogProvider> provider);
  void initProviders();
  // Starts a worker thread; false (reported on standard error) when none could be started.
  bool startWorker();
  void workerMain();
  void workerLoop();
  void workerExit();
  void handle(LogMsg& msg);
  void handle(KVLogMsg& msg);
  void cleanBuf();
  void fmtForProvider(const base::Context& ctx, Level level, const std::string& location,
                      const std::string& msg, const utils::Values& kvs,
                      const std::source_location& where);
  void fmtForKVProvider(const base::Context& ctx, Level level, const std::string& location,
                        const std::string& msg, const utils::Values& kvs,
                        const std::source_location& where);
  std::string computedLocation(const base::Context& ctx, const std::string& given,
                               const std::source_location& where) const;
  void prefixV1(const base::Context& ctx, Level level, const base::Time& t,
                const std::string& location, KVEncoder& out) const;
  // Puts the record on the queue without waiting; a full queue drops and counts it.
  template <class Record>
  void put(std::deque<Record>& queue, Record rec);

  int callDepth_ = 2;
  std::atomic<int32_t> isRunning_{0};
  std::atomic<int32_t> level_{LevelDebug};
  const size_t bufLen_;
  std::vector<std::shared_ptr<LogProvider>> providers_;
  bool enableDynamic_ = false;
  std::vector<std::shared_ptr<KVLogProvider>> kvproviders_;
  LineValues values_;
  std::string brastBytes_, hostIPBytes_, clusterBytes_, stageBytes_;
  std::vector<std::shared_ptr<LogProviderPlus>> providerPluses_;
  bool useFullPath_ = false;
  bool includeZone_ = false;
  bool addEnv_ = false;
  bool disableAgentProvider_ = false;
  bool disableStdCtx_ = false;
  std::shared_ptr<LogMetrics> metrics_;
  std::shared_ptr<LogShipper> shipper_;
  std::atomic<uint64_t> dropped_{0};

  // The queues and the worker's signals, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;       // the worker waits for input
  std::condition_variable endedCv_;  // Stop waits for wg_ to reach 0
  std::deque<LogMsg> buf_;
  std::deque<KVLogMsg> kvbuf_;
  std::deque<std::shared_ptr<FlushRequest>> flush_;
  bool stop_ = false;
  int wg_ = 0;
  unsigned nextInput_ = 0;  // rotates the choice among ready inputs
};

}  // namespace platform::logs
