#include "common/log_setup.h"

#include "lib/kov-corelib/logbackup/logbackup.h"
#include "lib/trace/log/logger.h"

namespace common {

std::shared_ptr<base::Writer> InitLog(const LogConfig& logConf) {
  const int64_t alive = logConf.AliveTimeHout == 0 ? kDefaultAliveTimeHours : logConf.AliveTimeHout;
  namespace lb = kov_corelib::logbackup;
  auto writer = lb::CreateRotateLog(logConf.LogPath, kLogComponent, "", logConf.RotationTime,
                                    logConf.RotationSize, {lb::WithRemoveMode(), lb::WithAliveTime(alive)});
  if (!writer.ok()) {
    trace::log::Errorf("build new log output error, %v", writer.err().Message());
    return nullptr;
  }
  trace::log::SetOutput(*writer);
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
