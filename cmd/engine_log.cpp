#include "cmd/engine_log.h"

#include <memory>

#include "lib/base/io.h"
#include "lib/tamber/pkg/common/tlog/tlog.h"
#include "lib/trace/log/logger.h"

namespace cmd {

namespace log = trace::log;

std::pair<log::Level, std::string_view> EngineLogLine(std::string_view line) {
  static const std::pair<std::string_view, log::Level> kTags[] = {
      {"[Trace] ", log::Ldebug}, {"[Debug] ", log::Ldebug}, {"[Info] ", log::Linfo},
      {"[Notice] ", log::Linfo}, {"[Warn] ", log::Lwarn},   {"[Error] ", log::Lerror},
      {"[Fatal] ", log::Lerror},
  };
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  for (const auto& [tag, level] : kTags) {
    if (size_t at = line.find(tag); at != std::string_view::npos) return {level, line.substr(at + tag.size())};
  }
  return {log::Linfo, line};
}

namespace {

class agentLogWriter final : public base::Writer {
 public:
  using base::Writer::Write;
  base::IoResult Write(const uint8_t* p, size_t n) override {
    auto [level, text] = EngineLogLine(std::string_view(reinterpret_cast<const char*>(p), n));
    log::DefaultLogger().LogPrintf(level, "%s", text);
    return {n, nullptr};
  }
};

}  // namespace

void RouteEngineLogToAgentLog() {
  tamber::pkg::common::tlog::SystemLogger().SetOutput(std::make_shared<agentLogWriter>());
}

}  // namespace cmd
