#include "cmd/startup/startup.h"

#include <utility>

#include "cmd/startup/log_shipping.h"
#include "cmd/startup/protobuf_log.h"
#include "cmd/startup/slow_path_report.h"
#include "lib/cobble/apache/hooks.h"
#include "lib/cobble/apache_adapter/adapter.h"
#include "lib/cobble/apache_monitor/monitor.h"
#include "lib/cobble/opts/opts.h"
#include "lib/kov-corelib/logbackup/rotatelogs/rotatelogs.h"
#include "lib/kov-corelib/metric/definitions.h"
#include "lib/kov-corelib/wrappermetrics/metric_item.h"
#include "lib/metrics/startup.h"
#include "lib/metrics/v3/logger.h"
#include "lib/metrics/v3/v3.h"
#include "lib/metrics/v4/logger.h"
#include "lib/metrics/v4/v4.h"
#include "lib/metrics_core/logs/writers/writers.h"
#include "lib/metrics_core/sdk.h"
#include "lib/log_yard/wexsdk/sender.h"
#include "lib/platform/consul/consul.h"
#include "lib/platform/env/env.h"
#include "lib/platform/logid/logid.h"
#include "lib/platform/logs/default_logger.h"
#include "lib/plindra/client/startup_state.h"
#include "lib/plindra/proto/init.h"
#include "lib/plindra/sdk/metric_hook.h"
#include "lib/sensitive_finder_engine/engine.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/tracer.h"
#include "lib/metrics_core/logs/logs.h"
#include "lib/vesk/helper/helper.h"
#include "lib/vesk/proto/spiffe/workload/workload.h"

namespace cmd::startup {

void InitSlowPathReport() {
  metrics::MetricsClientV2* client = ApacheCodecMetricsClient();
  cobble::apache_monitor::SetSink([client](std::string_view, const std::string& warning) {
    // The count first, then the warning; a failed count is not the caller's concern.
    std::string service = platform::env::Default().BRAST();
    (void)EmitApacheCodecRate(client, service.empty() ? "-" : service);
    platform::logs::Errorf("%s", warning);
  });
}

void Run(std::string_view firstArg) {
  trace::Init(firstArg);
  InstallProtobufLogHandler();
  platform::env::Options env;
  env.refresh = true;
  platform::env::Init(std::move(env));
  metrics::Init();
  // The metrics SDK: its first SDK, then the facade's SDK as the default; then the version-3
  // remnants. Each facade's copy of the metrics logger reads its level and log file.
  metrics_core::Init();
  // A log file that cannot be opened is told in the agent's other log too: a metrics log file
  // in the agent's log, an agent log file in the service log.
  metrics_core::logs::writers::SetRefusedFileNotice([](const std::string& text) { trace::log::Errorf("%s", text); });
  kov_corelib::logbackup::rotatelogs::SetRefusedFileNotice(
      [](const std::string& text) { platform::logs::Errorf("%s", text); });
  metrics::v4::Init();
  metrics::v4::InitLogger(platform::env::Default().BRAST());
  metrics::v3::Init(platform::env::Default().InDRAVIK());
  metrics::v3::InitLogger(platform::env::Default().BRAST());
  platform::consul::Init();
  log_yard::wexsdk::Startup();
  vesk::helper::Init();
  vesk::proto::spiffe::workload::Register();
  kov_corelib::wrappermetrics::Init();
  kov_corelib::metric::Init();
  platform::logid::Init();
  InstallLogShipping();
  platform::logs::Init();
  cobble::opts::InitOrExit();
  cobble::apache::InitHooks();
  cobble::apache_adapter::Init();
  InitSlowPathReport();
  sensitive_finder_engine::InitEngine();
  plindra::proto::Init();
  plindra::client::Init();
  plindra::sdk::InitMetricHook();
}

void Shutdown() {
  vesk::helper::Shutdown();
  platform::logs::Shutdown();  // its agent provider hands its last records to the senders first
  log_yard::wexsdk::GracefullyExit();
  metrics_core::Shutdown();  // the default SDK's configuration task
  metrics::Shutdown();  // after the helper and the service logger, whose counters get a last flush
  metrics_core::logs::Flush();  // the metrics libraries' log file, with what their shutdown said
  platform::env::Shutdown();
}

}  // namespace cmd::startup
