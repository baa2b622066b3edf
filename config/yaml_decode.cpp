// YAML text to the configuration record. Keys the record does not know are
// ignored; a value that does not fit its field is an error, collected for the
// whole document and reported as one ("yaml: unmarshal errors: ...").
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/strconv.h"

namespace config {

namespace {

constexpr std::string_view kYamlTagPrefix = "tag:yaml.org,2002:";

bool IsOneOf(std::string_view s, std::initializer_list<std::string_view> set) {
  for (std::string_view v : set) {
    if (s == v) return true;
  }
  return false;
}

std::optional<bool> ResolveBool(std::string_view s) {
  if (IsOneOf(s, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE"})) return true;
  if (IsOneOf(s, {"n", "N", "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE"})) {
    return false;
  }
  return std::nullopt;
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out += c;
  }
  return out;
}

bool LooksLikeFloat(std::string_view s) {
  if (IsOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan",
                  ".NaN", ".NAN"})) {
    return true;
  }
  std::string plain = WithoutUnderscores(s);
  if (plain.empty()) return false;
  size_t i = (plain[0] == '+' || plain[0] == '-') ? 1 : 0;
  bool digits = false, dot = false;
  for (; i < plain.size(); ++i) {
    char c = plain[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits) {
      size_t j = i + 1;
      if (j < plain.size() && (plain[j] == '+' || plain[j] == '-')) ++j;
      if (j >= plain.size()) return false;
      for (; j < plain.size(); ++j) {
        if (plain[j] < '0' || plain[j] > '9') return false;
      }
      return true;
    } else {
      return false;
    }
  }
  return digits;
}

// The YAML type of a node as the short tag "!!str", "!!int", ...
std::string ShortTag(const YAML::Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  if (n.IsNull()) return "!!null";
  const std::string& tag = n.Tag();
  if (tag.rfind(kYamlTagPrefix, 0) == 0) return "!!" + tag.substr(kYamlTagPrefix.size());
  if (tag == "!") return "!!str";  // a quoted scalar
  const std::string& s = n.Scalar();
  if (ResolveBool(s)) return "!!bool";
  if (base::ParseInt(WithoutUnderscores(s), 0, 64).ok() || base::ParseUint(WithoutUnderscores(s), 0, 64).ok()) {
    return "!!int";
  }
  if (LooksLikeFloat(s)) return "!!float";
  return "!!str";
}

class Decoder {
 public:
  const std::vector<std::string>& errors() const { return errors_; }

  void String(const YAML::Node& n, std::string* out) {
    if (n.IsNull()) return;
    if (!n.IsScalar()) return Mismatch(n, "string");
    *out = n.Scalar();
  }

  void Int(const YAML::Node& n, int64_t* out, std::string_view type) {
    if (n.IsNull()) return;
    if (!n.IsScalar() || ShortTag(n) != "!!int") return Mismatch(n, type);
    base::Result<int64_t> v = base::ParseInt(WithoutUnderscores(n.Scalar()), 0, 64);
    if (!v.ok()) return Mismatch(n, type);
    *out = *v;
  }

  void Bool(const YAML::Node& n, bool* out) {
    if (n.IsNull()) return;
    std::optional<bool> v;
    if (n.IsScalar() && ShortTag(n) == "!!bool") v = ResolveBool(n.Scalar());
    if (!v) return Mismatch(n, "bool");
    *out = *v;
  }

  using Fields = std::vector<std::pair<std::string_view, std::function<void(const YAML::Node&)>>>;

  // Decodes a mapping by key; false (with an error noted) when n is no mapping.
  bool Record(const YAML::Node& n, std::string_view type, const Fields& fields) {
    if (!n.IsMap()) {
      Mismatch(n, type);
      return false;
    }
    for (auto it = n.begin(); it != n.end(); ++it) {
      if (!it->first.IsScalar()) continue;
      const std::string& key = it->first.Scalar();
      for (const auto& f : fields) {
        if (f.first == key) f.second(it->second);
      }
    }
    return true;
  }

  // An optional section: absent for null, else a decoded record.
  template <class T, class DecodeFn>
  void Section(const YAML::Node& n, std::optional<T>* out, DecodeFn decode) {
    if (n.IsNull()) {
      out->reset();
      return;
    }
    T v{};
    if (decode(n, &v)) *out = std::move(v);
  }

 private:
  void Mismatch(const YAML::Node& n, std::string_view type) {
    std::string value;
    if (n.IsScalar()) {
      std::string s = n.Scalar();
      if (s.size() > 10) s = s.substr(0, 7) + "...";
      value = " `" + s + "`";
    }
    errors_.push_back(base::Sprintf("line %d: cannot unmarshal %s%s into %s", n.Mark().line + 1,
                                    ShortTag(n), value, type));
  }

  std::vector<std::string> errors_;
};

bool DecodeAPIConfig(Decoder& d, const YAML::Node& n, APIConfig* c) {
  return d.Record(n, "config.APIConfig",
                  {{"ak", [&](const YAML::Node& v) { d.String(v, &c->Ak); }},
                   {"sk", [&](const YAML::Node& v) { d.String(v, &c->Sk); }},
                   {"sts_token", [&](const YAML::Node& v) { d.String(v, &c->StsToken); }},
                   {"region", [&](const YAML::Node& v) { d.String(v, &c->Region); }},
                   {"endpoint", [&](const YAML::Node& v) { d.String(v, &c->Endpoint); }}});
}

bool DecodeLogConfig(Decoder& d, const YAML::Node& n, common::LogConfig* c) {
  return d.Record(n, "common.LogConfig",
                  {{"log_path", [&](const YAML::Node& v) { d.String(v, &c->LogPath); }},
                   {"rotation_time", [&](const YAML::Node& v) { d.Int(v, &c->RotationTime, "int64"); }},
                   {"rotation_size", [&](const YAML::Node& v) { d.Int(v, &c->RotationSize, "int64"); }},
                   {"log_level", [&](const YAML::Node& v) { d.String(v, &c->LogLevel); }},
                   {"alive_time_hout", [&](const YAML::Node& v) { d.Int(v, &c->AliveTimeHout, "int64"); }}});
}

template <class T>
bool DecodeSwitch(Decoder& d, const YAML::Node& n, std::string_view type, T* c) {
  return d.Record(n, type,
                  {{"enable", [&](const YAML::Node& v) { d.Bool(v, &c->Enable); }},
                   {"port", [&](const YAML::Node& v) { d.Int(v, &c->Addr, "int"); }}});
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

bool DecodeTask(Decoder& d, const YAML::Node& n, Task* t) {
  auto str = [&](std::string* f) { return [&d, f](const YAML::Node& v) { d.String(v, f); }; };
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
            return DecodeSwitch(d, s, "config.PprofConfig", p);
          });
        }},
       {"debug",
        [&](const YAML::Node& v) {
          d.Section(v, &c->Debug, [&](const YAML::Node& s, DebugConfig* p) {
            return DecodeSwitch(d, s, "config.DebugConfig", p);
          });
        }},
       {"task",
        [&](const YAML::Node& v) {
          if (!v.IsNull()) DecodeTask(d, v, &c->Task);
        }}});
}

}  // namespace

base::Result<Config> ParseConfig(std::string_view text) {
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    return base::New(base::Sprintf("yaml: line %d: nesting is deeper than the parser allows", e.mark.line + 1));
  } catch (const YAML::Exception& e) {
    return base::New(base::Sprintf("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
  Config cfg;
  if (!root.IsDefined() || root.IsNull()) return cfg;
  Decoder d;
  try {
    DecodeConfig(d, root, &cfg);
  } catch (const YAML::Exception& e) {
    return base::New(base::Sprintf("yaml: %s", e.msg));
  }
  if (!d.errors().empty()) {
    std::string msg = "yaml: unmarshal errors:";
    for (const std::string& e : d.errors()) msg += "\n  " + e;
    return base::New(msg);
  }
  return cfg;
}

}  // namespace config
