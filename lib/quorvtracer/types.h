// The records, options and constants of the tracing interface the maker's
// libraries program against. Plain values; share freely.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/time.h"
#include "lib/trace/opentracing/tracer.h"

namespace quorvtracer {

namespace opentracing = trace::opentracing;

class SpanContext;

// Levels of an event (the level argument of NewEvent).
enum Level : int {
  LevelNoDefine = -1,
  LevelTrace = 0,
  LevelDebug = 1,
  LevelInfo = 2,
  LevelNotice = 3,
  LevelWarn = 4,
  LevelError = 5,
  LevelFatal = 6,
};

enum ReferenceType : int32_t { ChildOfRef = 0, FollowsFromRef = 1 };
enum ExtSpanModel : uint8_t { BaseSpanModel = 0, BatchSpanModel = 1, ConsumerSpanModel = 2 };
enum SamplingTraceType : int32_t {
  LocalTraceType = 1,
  PostTraceType = 2,
  DebugTraceType = 3,
  BothSideTraceType = 4,
};
// The text-map and HTTP-header formats of the platform's tracer interface.
inline constexpr int TextMapOpentracing = 1;
inline constexpr int HTTPHeaderOpentracing = 2;
inline constexpr int DefaultEventFactory = 0;

// One tag: a key and a value of any kind. As a platform start option it sets
// the key in the options' tags.
class TagKV {
 public:
  TagKV(std::string key, opentracing::Value value) : key_(std::move(key)), value_(std::move(value)) {}
  const std::string& GetKey() const { return key_; }
  const opentracing::Value& GetValue() const { return value_; }
  // Sets the key to the value in *o; absent options are left alone.
  void Apply(opentracing::StartSpanOptions* o) const {
    if (o) o->Tags[key_] = value_;
  }
  void Apply(opentracing::StartSpanOptions& o) const { Apply(&o); }

 private:
  std::string key_;
  opentracing::Value value_;
};

// A 128-bit trace identifier.
struct TraceId {
  uint64_t High = 0;
  uint64_t Low = 0;
  bool IsValid() const { return High != 0 || Low != 0; }
};

struct SpanReference {
  ReferenceType Type = ChildOfRef;
  std::shared_ptr<SpanContext> ReferencedContext;
};

struct SamplingTraceOptions {
  SamplingTraceType Type = LocalTraceType;
  std::shared_ptr<SpanContext> RootSpanContext;
};
using SamplingTraceOption = std::function<void(SamplingTraceOptions&)>;

struct StartSpanOptions {
  std::shared_ptr<SpanContext> PostTraceCtxFromChild;
  std::vector<SpanReference> Reference;
  base::Time StartTime;
  int PredefineTagNum = 0;
  std::vector<TagKV> Tags;
  std::optional<bool> EmitMetrics;
  std::optional<bool> EmitSpanLog;
  std::optional<bool> EmitRemoteAddrInMetrics;
  quorvtracer::ExtSpanModel ExtSpanModel = BaseSpanModel;
  bool DisableBatchSpanTotalMetrics = false;
  std::string LightModeCheckComponent;
  std::string SpanTraceLoggerName;
  bool AsyncChildSpan = false;
};

// A start option of this interface: it fills StartSpanOptions. Passed where
// the platform expects a start option it has no effect.
class StartSpanOption {
 public:
  explicit StartSpanOption(std::function<void(StartSpanOptions&)> fill) : fill_(std::move(fill)) {}
  void operator()(StartSpanOptions& o) const {
    if (fill_) fill_(o);
  }
  void Apply(opentracing::StartSpanOptions&) const {}

 private:
  std::function<void(StartSpanOptions&)> fill_;
};

struct GlobalTag {
  std::string Key;
  std::string Value;
  bool AsMetricsGlobalTag = false;
};

}  // namespace quorvtracer
