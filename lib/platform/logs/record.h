// The two records of the service logger: LogMsg for text and plus providers, KVLogMsg for
// key-value providers. Plain values, owned by one queue or one worker at a time.
#pragma once

#include <map>
#include <string>

#include "lib/base/context.h"
#include "lib/base/time.h"
#include "lib/platform/logs/level.h"
#include "lib/platform/logs/utils/value.h"

namespace platform::logs {

struct LogMsg {
  std::string Msg;
  logs::Level Level = LevelTrace;
  // "file:line" of the logging call, the caller's own location, or empty.
  std::string Location;
  base::Time Time;  // local time when queued
  base::Context Ctx;
  // Alternating keys and values, all texts once the record pipeline has run.
  utils::Values Kvs;
};

struct KVLogMsg {
  std::string msg;
  Level level = LevelTrace;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> kvs;
};

}  // namespace platform::logs
