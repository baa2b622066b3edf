#include "cmd/startup/protobuf_log.h"

#include <google/protobuf/stubs/logging.h>

#include <string>

#include "lib/trace/log/logger.h"

namespace cmd::startup {

namespace {

void toLog(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  const char* at = file != nullptr ? file : "?";
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      trace::log::Infof("libprotobuf %s:%d: %s", at, line, message);
      break;
    case google::protobuf::LOGLEVEL_WARNING:
      trace::log::Warnf("libprotobuf %s:%d: %s", at, line, message);
      break;
    default:
      trace::log::Errorf("libprotobuf %s:%d: %s", at, line, message);
      break;
  }
}

}  // namespace

void InstallProtobufLogHandler() { google::protobuf::SetLogHandler(&toLog); }

}  // namespace cmd::startup
