#include "common/log_setup.h"

#include <mutex>
#include <string>

#include "lib/kov-corelib/logbackup/logbackup.h"
#include "lib/trace/log/logger.h"

namespace common {
namespace {

// Holds the lines logged while the log file is set up (the removal notice and the removal task's
// first lines), then hands them, and every later line that still comes here, to the writer
// they wait for. Safe from any thread.
class HeldLines final : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    std::lock_guard<std::mutex> g(mu_);
    if (next_) return next_->Write(p, n);
    held_.append(reinterpret_cast<const char*>(p), n);
    return {n, {}};
  }
  void ReleaseTo(std::shared_ptr<base::Writer> next) {
    std::lock_guard<std::mutex> g(mu_);
    next_ = std::move(next);
    if (!held_.empty()) (void)next_->Write(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    std::string().swap(held_);
  }

 private:
  std::mutex mu_;
  std::string held_;
  std::shared_ptr<base::Writer> next_;
};

}  // namespace

std::shared_ptr<base::Writer> InitLog(const LogConfig& logConf) {
  const int64_t alive = logConf.AliveTimeHout == 0 ? kDefaultAliveTimeHours : logConf.AliveTimeHout;
  namespace lb = kov_corelib::logbackup;
  // The set-up's own lines go into the new file, not onto the terminal the process came from;
  // when the file cannot be set up they go where lines went before.
  std::shared_ptr<base::Writer> earlier = trace::log::GetOutput();
  auto held = std::make_shared<HeldLines>();
  trace::log::SetOutput(held);
  auto writer = lb::CreateRotateLog(logConf.LogPath, kLogComponent, "", logConf.RotationTime,
                                    logConf.RotationSize, {lb::WithRemoveMode(), lb::WithAliveTime(alive)});
  if (!writer.ok()) {
    trace::log::SetOutput(earlier);
    held->ReleaseTo(earlier);
    trace::log::Errorf("build new log output error, %v", writer.err().Message());
    return nullptr;
  }
  trace::log::SetOutput(*writer);
  held->ReleaseTo(*writer);
  trace::log::SetPrefix("");
  SetLogLevel(logConf.LogLevel);
  trace::log::Warnf("Rotate Log Init Success");
  return *writer;
}

void SetLogLevel(std::string_view logLevel) {
  if (logLevel.empty() || logLevel == "INFO") {
    trace::log::SetOutputLevel(trace::log::Linfo);
  } else if (logLevel == "WARN") {
    trace::log::SetOutputLevel(trace::log::Lwarn);
  } else if (logLevel == "DEBUG") {
    trace::log::SetOutputLevel(trace::log::Ldebug);
  } else if (logLevel == "ERROR") {
    trace::log::SetOutputLevel(trace::log::Lerror);
  }
  trace::log::Warnf("log set log level:%s", logLevel);
}

}  // namespace common
