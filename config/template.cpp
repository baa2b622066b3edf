// The configuration template: fixed comment text around the values of a
// record. Strings are written single-quoted, numbers and booleans bare.
#include <string>

#include "config/init_config.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace config {

namespace {

// Inside single quotes YAML treats only the quote itself specially, and it is escaped by doubling:
// o'brien becomes 'o''brien'. Backslashes and # need no escape in this form.
std::string Quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Builds the text from top to bottom, with the indentation spelled out in the literals.
// ParseConfig must be able to read the result back, and for the default configuration it must give
// an equal record, so keys and value forms here have to agree with the parser.
std::string RenderTemplate(const Config& c) {
  // An unset section is rendered from a default-constructed record, so its keys still appear in
  // the template. Reading such a text back therefore gives a section that is set, not an unset
  // one.
  const common::LogConfig log = c.LogConf.value_or(common::LogConfig{});
  const PprofConfig pprof = c.Pprof.value_or(PprofConfig{});
  const DebugConfig debug = c.Debug.value_or(DebugConfig{});
  const Task& t = c.Task;
  const KovTransferConfig kov = t.KovTransferConfig.value_or(KovTransferConfig{});
  std::string s;
  // Adds the line break itself, so callers pass text without one.
  auto line = [&s](const std::string& l) { s += l + "\n"; };

  line("# Agent ID: the unique identifier of this agent instance.");
  line("# Every agent instance has its own ID.");
  line("# Obtain it from the ZELM console when you register the agent.");
  // Quoting matters here: the placeholder starts with an asterisk, which YAML would take for an
  // alias in a plain scalar.
  line("agent_id: " + Quoted(c.AgentId));
  line("");
  line("# ZELM API Configuration");
  line("api_config:");
  line("  # Access key (required); its account needs the permission ZELMFullAccess");
  line("  ak: " + Quoted(c.APIConfig.Ak));
  line("  # Secret key (required); its account needs the permission ZELMFullAccess");
  line("  sk: " + Quoted(c.APIConfig.Sk));
  line("  # Security token (optional): only for temporary credentials");
  line("  sts_token: " + Quoted(c.APIConfig.StsToken));
  line("  # Region of the ZELM service");
  line("  # Example: cn-beijing");
  line("  region: " + Quoted(c.APIConfig.Region));
  line("  # Endpoint of the ZELM service");
  line("  # Example: https://zelm.cn-beijing.example.com");
  line("  endpoint: " + Quoted(c.APIConfig.Endpoint));
  line("");
  line("# Log Configuration");
  line("log_conf:");
  line("  # Directory of the log files");
  line("  # Recommended: an absolute path such as /var/log/zelm-agent/");
  line("  log_path: " + Quoted(log.LogPath));
  line("  # Rotation interval in seconds");
  line("  # Recommended: 3600");
  // Numbers must stay unquoted, because ParseConfig refuses a quoted number such as '12' for an
  // integer field.
  line("  rotation_time: " + base::Itoa(log.RotationTime));
  line("  # Rotation size in MB");
  line("  # Recommended: 500");
  line("  rotation_size: " + base::Itoa(log.RotationSize));
  line("  # Log level");
  line("  # Options: DEBUG, INFO, WARN, ERROR");
  line("  # Recommended: INFO");
  line("  log_level: " + Quoted(log.LogLevel));
  line("  # How long log files are kept, in hours");
  line("  # Recommended: 48");
  // ParseConfig ignores keys it does not know. A key spelled differently here than in the parser
  // would raise no error; its field would just read back as zero.
  line("  alive_time_hout: " + base::Itoa(log.AliveTimeHout));
  line("");
  line("# Pprof Configuration (Performance Profiling)");
  line("pprof:");
  line("  # Whether the profiling server runs");
  line("  # Recommended: true");
  // The words true and false are needed, since ParseConfig does not accept 1 for a boolean.
  line("  enable: " + Bool(pprof.Enable));
  line("  # Port of the profiling server");
  line("  # Recommended: 14567");
  // The key is port although the field is called Addr; the debug section below does the same.
  line("  port: " + base::Itoa(pprof.Addr));
  line("");
  line("# Debug Configuration");
  line("# Debug interface: /debug/tasks");
  line("debug:");
  line("  # Whether the debug server runs");
  line("  # Recommended: true");
  line("  enable: " + Bool(debug.Enable));
  line("  # Port of the debug server");
  line("  # Recommended: 14568");
  line("  port: " + base::Itoa(debug.Addr));
  line("  # Address the debug server listens on; the tasks it shows name objects, so by default");
  line("  # only this host reaches it");
  line("  # Recommended: 127.0.0.1");
  // An empty host is written as '', which reads back as an empty string and not as null.
  line("  host: " + Quoted(debug.Host));
  line("");
  line("# Task Execution Configuration");
  line("task:");
  // One setting below task: its comment lines, its key, and its value already rendered as YAML, so
  // that strings, numbers and booleans fit in one table.
  struct Key {
    std::vector<std::string> comments;
    std::string key;
    std::string value;
  };
  // The order of this table is the order in the file. It holds only plain values directly below
  // task; the nested section needs deeper indentation and is written after the loop. A new setting
  // needs its entry here to appear in the template, and one whose default is not zero would
  // otherwise be lost when the template is read back.
  const std::vector<Key> keys = {
      {{"Endpoint of the target kov store", "Example: https://kov.cn-beijing.example.com"},
       "kov_endpoint", Quoted(t.KOVEndpoint)},
      {{"Number of parts uploaded at once per multipart upload", "Range: 1-100", "Recommended: 10"},
       "part_pool_size", base::Itoa(t.PartPoolSize)},
      {{"Number of objects transferred at once", "Range: 50-1000",
        "Recommended: 200, adjust to the CPU and memory of the host"},
       "work_pool_size", base::Itoa(t.WorkPoolSize)},
      {{"Number of listing workers", "Range: 1-32", "Recommended: 8"}, "scanner_work_num",
       base::Itoa(t.ScannerWorkNum)},
      {{"Entries each listing worker buffers", "Recommended: 1000"}, "scanner_worker_cache_size",
       base::Itoa(t.ScannerWorkerCacheSize)},
      {{"Part size of multipart uploads, in bytes", "Range: 5 MB to 5 GB", "Recommended: 52428800"},
       "multipart_upload_part_size", base::Itoa(t.MultipartUploadPartSize)},
      {{"Object size from which multipart uploads are used, in bytes",
        "Recommended: 0 (automatic) or a value above the part size"},
       "multi_upload_threshold", base::Itoa(t.MultiUploadThreshold)},
      {{"Object size up to which HTTP sources are uploaded in one request, in bytes",
        "Recommended: 524288000"},
       "http_stream_single_threshold", base::Itoa(t.HttpStreamSingleThreshold)},
      {{"List local directories without recursion"}, "use_simple_list", Bool(t.UseSimpleList)},
      {{"Use the first list version, for S3 stores that only support it"}, "use_list_objects_v1",
       Bool(t.UseListObjectsV1)},
      {{"Do not ask S3 stores for URL-encoded listings, for S3 compatibility"},
       "disable_encoding_type_url", Bool(t.DisableEncodingTypeUrl)},
      {{"Limit bandwidth and request rate to the quotas of the service"}, "enable_rate_limiter",
       Bool(t.EnableRateLimiter)},
      {{"Interval between checkpoint saves of a running pack, in seconds", "Recommended: 120"},
       "save_check_point_interval_sec", base::Itoa(t.SaveCheckPointIntervalSec)},
      {{"Number of concurrent stat calls while listing local directories", "Recommended: 50"},
       "scanner_stat_concurrency", base::Itoa(t.ScannerStatConcurrency)},
      {{"Number of packs saved at once", "Recommended: 8"}, "save_pack_concurrency",
       base::Itoa(t.SavePackConcurrency)},
      {{"Skip symbolic links that loop back to a parent", "Set to true when cyclic links exist"},
       "skip_cycle_symlink", Bool(t.SkipCycleSymlink)},
      {{"Socket time-out of the pack store client, in seconds", "Recommended: 60"},
       "pack_store_socket_timeout", base::Itoa(t.PackStoreSocketTimeout)},
      {{"Dial time-out of the pack store client, in seconds", "Recommended: 10"},
       "pack_store_dial_timeout", base::Itoa(t.PackStoreDialTimeout)},
      {{"Number of chunk buffers shared by streamed uploads", "Recommended: 100",
        "Note: Only effective when the source is HTTP"},
       "buffer_pool_size", base::Itoa(t.BufferPoolSize)},
      {{"Size of each chunk buffer, in bytes", "Recommended: 33554432"}, "buffer_chunk_size",
       base::Itoa(t.BufferChunkSize)},
      {{"Internal endpoint of the checkpoint bucket (optional)"}, "inner_bucket_endpoint",
       Quoted(t.InnerBucketEndpoint)},
  };
  // The entry for scanner_work_num, with a value of 8, gives three comment lines and then "
  // scanner_work_num: 8", each indented by two spaces to sit below task.
  for (size_t i = 0; i < keys.size(); ++i) {
    // Separators go between entries only, so the first one follows "task:" directly. They hold two
    // spaces rather than nothing, unlike the empty lines between top-level sections.
    if (i > 0) line("  ");
    for (const std::string& cmt : keys[i].comments) line("  # " + cmt);
    line("  " + keys[i].key + ": " + keys[i].value);
  }
  // The loop writes no separator after its last entry, so the one before the nested section is
  // added here.
  line("  ");
  line("  # KOV Transfer Configuration (HTTP Client Tuning)");
  // The keys that follow need four spaces. With two they would belong to task, where they are
  // unknown and ignored, and kov_transfer_config would read as null and stay unset.
  line("  kov_transfer_config:");
  line("    # Maximum connections per host");
  line("    # Recommended: 2000");
  line("    max_conns_per_host: " + base::Itoa(kov.MaxConnsPerHost));
  line("    # Maximum idle connections in total");
  line("    # Recommended: 2000");
  line("    max_idle_conns: " + base::Itoa(kov.MaxIdleConns));
  line("    # Maximum idle connections per host");
  line("    # Recommended: 2000");
  line("    max_idle_conns_per_host: " + base::Itoa(kov.MaxIdleConnsPerHost));
  line("    # Write time-out in seconds (0 means the default)");
  // Zero is written out like any other number.
  line("    write_timeout: " + base::Itoa(kov.WriteTimeout));
  line("    # Read time-out in seconds (0 means the default)");
  line("    read_timeout: " + base::Itoa(kov.ReadTimeout));
  return s;
}

}  // namespace config
