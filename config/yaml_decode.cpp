// YAML text to the configuration record. Keys the record does not know are
// ignored; a value that does not fit its field is an error, collected for the
// whole document and reported as one ("yaml: unmarshal errors: ...").
#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

#include "common/yaml_decoder.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace config {

namespace {

using Decoder = common::YamlDecoder;

// Record is handed the node, a type name and a table pairing each YAML key with a setter that
// writes one field of c. The setters capture d and c by reference, so they are usable only until
// this call returns and must not be kept. They return nothing, so a value's failure can travel
// only through d.
bool DecodeAPIConfig(Decoder& d, const YAML::Node& n, APIConfig* c) {
  return d.Record(n, "config.APIConfig",
                  {{"ak", [&](const YAML::Node& v) { d.String(v, &c->Ak); }},
                   {"sk", [&](const YAML::Node& v) { d.String(v, &c->Sk); }},
                   {"sts_token", [&](const YAML::Node& v) { d.String(v, &c->StsToken); }},
                   {"region", [&](const YAML::Node& v) { d.String(v, &c->Region); }},
                   {"endpoint", [&](const YAML::Node& v) { d.String(v, &c->Endpoint); }}});
}

// The key strings are the contract with existing configuration files and need not match the field
// names. A key changed here no longer matches files that use the old spelling, and their value is
// then ignored without an error.
bool DecodeLogConfig(Decoder& d, const YAML::Node& n, common::LogConfig* c) {
  return d.Record(n, "common.LogConfig",
                  {{"log_path", [&](const YAML::Node& v) { d.String(v, &c->LogPath); }},
                   {"rotation_time", [&](const YAML::Node& v) { d.Int(v, &c->RotationTime, "int64"); }},
                   {"rotation_size", [&](const YAML::Node& v) { d.Int(v, &c->RotationSize, "int64"); }},
                   {"log_level", [&](const YAML::Node& v) { d.String(v, &c->LogLevel); }},
                   {"alive_time_hout", [&](const YAML::Node& v) { d.Int(v, &c->AliveTimeHout, "int64"); }}});
}

// Serves a section with just a switch and a port. T needs an Enable field that Bool accepts and an
// Addr field that Int accepts. The caller passes the type name because the template has no text
// for T.
template <class T>
bool DecodeSwitch(Decoder& d, const YAML::Node& n, std::string_view type, T* c) {
  return d.Record(n, type,
                  {{"enable", [&](const YAML::Node& v) { d.Bool(v, &c->Enable); }},
                   {"port", [&](const YAML::Node& v) { d.Int(v, &c->Addr, "int"); }}});
}

// Kept apart from DecodeSwitch because this section also has a host. As there, the port key fills
// Addr.
bool DecodeDebugConfig(Decoder& d, const YAML::Node& n, DebugConfig* c) {
  return d.Record(n, "config.DebugConfig",
                  {{"enable", [&](const YAML::Node& v) { d.Bool(v, &c->Enable); }},
                   {"port", [&](const YAML::Node& v) { d.Int(v, &c->Addr, "int"); }},
                   {"host", [&](const YAML::Node& v) { d.String(v, &c->Host); }}});
}

bool DecodeKovTransferConfig(Decoder& d, const YAML::Node& n, KovTransferConfig* c) {
  return d.Record(
      n, "config.KovTransferConfig",
      {{"max_conns_per_host", [&](const YAML::Node& v) { d.Int(v, &c->MaxConnsPerHost, "int"); }},
       {"max_idle_conns", [&](const YAML::Node& v) { d.Int(v, &c->MaxIdleConns, "int"); }},
       {"max_idle_conns_per_host", [&](const YAML::Node& v) { d.Int(v, &c->MaxIdleConnsPerHost, "int"); }},
       {"write_timeout", [&](const YAML::Node& v) { d.Int(v, &c->WriteTimeout, "int"); }},
       {"read_timeout", [&](const YAML::Node& v) { d.Int(v, &c->ReadTimeout, "int"); }}});
}

// The many plain fields go through four small factories, each turning a field's address into a
// setter. For example, part_pool_size: 8 under task runs the setter from i(&t->PartPoolSize),
// which calls d.Int(v, &t->PartPoolSize, "int").
bool DecodeTask(Decoder& d, const YAML::Node& n, Task* t) {
  // The returned setter copies f because the factory's parameter is gone once the factory returns;
  // a reference to it would dangle. The decoder d outlives the table, so a reference is enough.
  auto str = [&](std::string* f) { return [&d, f](const YAML::Node& v) { d.String(v, f); }; };
  // The int and int64 factories both write an int64_t field and differ only in the type name given
  // to Int.
  auto i = [&](int64_t* f) { return [&d, f](const YAML::Node& v) { d.Int(v, f, "int"); }; };
  auto i64 = [&](int64_t* f) { return [&d, f](const YAML::Node& v) { d.Int(v, f, "int64"); }; };
  auto b = [&](bool* f) { return [&d, f](const YAML::Node& v) { d.Bool(v, f); }; };
  return d.Record(
      n, "config.Task",
      {{"kov_endpoint", str(&t->KOVEndpoint)},
       {"hadoop_conf_dir", str(&t->HadoopConfDir)},
       {"part_pool_size", i(&t->PartPoolSize)},
       {"work_pool_size", i(&t->WorkPoolSize)},
       {"scanner_work_num", i(&t->ScannerWorkNum)},
       {"scanner_worker_cache_size", i(&t->ScannerWorkerCacheSize)},
       {"multipart_upload_part_size", i(&t->MultipartUploadPartSize)},
       {"multi_upload_threshold", i(&t->MultiUploadThreshold)},
       {"http_stream_single_threshold", i(&t->HttpStreamSingleThreshold)},
       {"use_simple_list", b(&t->UseSimpleList)},
       {"use_list_objects_v1", b(&t->UseListObjectsV1)},
       {"disable_encoding_type_url", b(&t->DisableEncodingTypeUrl)},
       {"kov_transfer_config",
        [&](const YAML::Node& v) {
          // The callback works on the node and target that Section passes in, not on v, and hands
          // the nested decoder's bool back to Section.
          d.Section(v, &t->KovTransferConfig, [&](const YAML::Node& s, KovTransferConfig* c) {
            return DecodeKovTransferConfig(d, s, c);
          });
        }},
       {"enable_adaptive", b(&t->EnableAdaptive)},
       {"enable_rate_limiter", b(&t->EnableRateLimiter)},
       {"save_check_point_interval_sec", i(&t->SaveCheckPointIntervalSec)},
       {"scanner_stat_concurrency", i(&t->ScannerStatConcurrency)},
       {"save_pack_concurrency", i64(&t->SavePackConcurrency)},
       {"skip_cycle_symlink", b(&t->SkipCycleSymlink)},
       {"pack_store_socket_timeout", i64(&t->PackStoreSocketTimeout)},
       {"pack_store_dial_timeout", i64(&t->PackStoreDialTimeout)},
       {"pack_max_bytes", i64(&t->PackMaxBytes)},
       {"buffer_pool_size", i(&t->BufferPoolSize)},
       {"buffer_chunk_size", i(&t->BufferChunkSize)},
       {"inner_bucket_endpoint", str(&t->InnerBucketEndpoint)}});
}

bool DecodeConfig(Decoder& d, const YAML::Node& n, Config* c) {
  return d.Record(
      n, "config.Config",
      {{"agent_id", [&](const YAML::Node& v) { d.String(v, &c->AgentId); }},
       {"api_config",
        [&](const YAML::Node& v) {
          // A key with nothing after it, or with ~, is a null node. The nested decoder is then not
          // run, and the section keeps the values it had before.
          if (!v.IsNull()) DecodeAPIConfig(d, v, &c->APIConfig);
        }},
       {"log_conf",
        [&](const YAML::Node& v) {
          d.Section(v, &c->LogConf, [&](const YAML::Node& s, common::LogConfig* l) {
            return DecodeLogConfig(d, s, l);
          });
        }},
       {"pprof",
        [&](const YAML::Node& v) {
          d.Section(v, &c->Pprof, [&](const YAML::Node& s, PprofConfig* p) {
            // T is deduced from p as PprofConfig, so the type name given here has to be kept in
            // step by hand.
            return DecodeSwitch(d, s, "config.PprofConfig", p);
          });
        }},
       {"debug",
        [&](const YAML::Node& v) {
          d.Section(v, &c->Debug, [&](const YAML::Node& s, DebugConfig* p) {
            return DecodeDebugConfig(d, s, p);
          });
        }},
       {"task",
        [&](const YAML::Node& v) {
          // The same null rule as for api_config: an empty task leaves c->Task untouched.
          if (!v.IsNull()) DecodeTask(d, v, &c->Task);
        }}});
}

}  // namespace

// DecodeYaml supplies the decoder, the root node and the record to fill. The lambda drops the bool
// of DecodeConfig, so whatever DecodeYaml learns of a bad value has to come through d.
base::Result<Config> ParseConfig(std::string_view text) {
  return common::DecodeYaml<Config>(text, [](Decoder& d, const YAML::Node& n, Config* c) { DecodeConfig(d, n, c); });
}

}  // namespace config
