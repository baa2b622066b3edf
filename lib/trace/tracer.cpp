/*
 * Starts spans and keeps the process-wide state around them: the component and executable names
 * under one mutex, and the tracer slot of the opentracing layer. A start applies its options to a
 * fresh record, picks a parent among the references, makes a context with new identifiers, copies
 * the parent's baggage into it and hands the result to the new span. Lookups that find no tracer
 * or span of this package fall back to a tracer named after the executable or to a new root span.
 */
#include "lib/trace/tracer.h"

#include <algorithm>
#include <mutex>

#include "lib/base/utc_now.h"
#include "lib/trace/metric_api.h"

namespace trace {
namespace {

// Both names are read and written under mu, and the getters return copies so that no reference
// outlives the lock.
struct processNames {
  std::mutex mu;
  std::string currentComponentName;
  std::string currentExecName = "Unknown";
};

processNames& names() {
  static processNames n;
  return n;
}

// Trailing slashes are dropped first: "/opt/my agent/" gives "my agent". A lone "/" stays as it
// is, and an empty path gives ".".
std::string lastPathElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && path.size() > 1) path.remove_prefix(slash + 1);
  return std::string(path.empty() ? "." : path);
}

// The tracer used when the process-wide slot holds none of this package.
std::shared_ptr<Tracer> fallbackTracer() {
  // The name is read once, at the first call; a later change of the executable name does not
  // rename this tracer.
  static const std::shared_ptr<Tracer> t = NewTracer(GetCurrentExecName());
  return t;
}

}  // namespace

Tracer::Tracer(std::string serviceName, const std::vector<TracerOption>& options)
    : serviceName_(std::move(serviceName)) {
  for (const TracerOption& o : options) o(*this);
  // Runs after the options, so a limit they left at 0 or set below 1 becomes 50.
  if (options_.maxLogsPerSpan < 1) options_.maxLogsPerSpan = defaultMaxLogsPerSpan;
}

std::shared_ptr<Tracer> NewTracer(std::string serviceName,
                                  const std::vector<TracerOption>& options) {
  return std::make_shared<Tracer>(std::move(serviceName), options);
}

std::shared_ptr<opentracing::Span> Tracer::StartSpan(
    std::string_view operationName, const std::vector<opentracing::StartSpanOption>& opts) {
  return StartTraceSpan(operationName, opts);
}

std::shared_ptr<Span> Tracer::StartTraceSpan(
    std::string_view operationName, const std::vector<opentracing::StartSpanOption>& opts) {
  opentracing::StartSpanOptions o;
  for (const opentracing::StartSpanOption& opt : opts) opt.Apply(o);
  // The start serves the span's duration: a UTC reading skips the local zone's look-up.
  const base::Time start = o.StartTime.IsZero() ? base::UTCNow() : o.StartTime;

  // The parent is the first counting child-of reference, else the last
  // counting reference; only valid contexts are kept as references.
  std::vector<Span::Reference> references;
  std::shared_ptr<SpanContext> parent;
  bool fixed = false;
  for (const opentracing::SpanReference& ref : o.References) {
    auto sc = std::dynamic_pointer_cast<SpanContext>(ref.ReferencedContext);
    if (!sc || sc->IsEmpty()) continue;
    if (sc->IsValid()) references.push_back({ref.Type, sc});
    if (!fixed) {
      parent = sc;
      fixed = ref.Type == opentracing::ChildOfRef;
    }
  }

  std::shared_ptr<SpanContext> ctx;
  // A parent that is invalid but carries baggage takes the other branch: the span starts a new
  // trace with parent 0 and still receives the baggage below.
  if (parent && parent->IsValid()) {
    ctx = std::make_shared<SpanContext>(parent->TraceID(), GenRandomIDWithOptions(o),
                                        parent->SpanID());
  } else {
    const ID traceID = GenRandomIDWithOptions(o);
    const ID spanID = GenRandomIDWithOptions(o);
    ctx = std::make_shared<SpanContext>(traceID.String(), spanID, 0);
  }
  if (parent) {
    // Lock order: parent, then child.
    parent->ForeachBaggageItems([&](const std::string& k, const std::vector<std::string>& v) {
      // Writes to the new context and not to parent, whose lock is held during this call.
      ctx->setBaggageItem(k, v);
      return true;
    });
  }
  trace::Tags tags;
  tags.insert(o.Tags.begin(), o.Tags.end());
  // shared_from_this needs a tracer owned by a shared_ptr, as NewTracer makes it; on any other it
  // throws.
  return std::make_shared<Span>(std::string(operationName), shared_from_this(), std::move(ctx),
                                start, std::move(tags), std::move(references));
}

void SetGlobalTracer(std::shared_ptr<Tracer> tracer) {
  opentracing::SetGlobalTracer(std::move(tracer));
}

std::shared_ptr<Tracer> GlobalTracer() {
  if (auto t = std::dynamic_pointer_cast<Tracer>(opentracing::GlobalTracer())) return t;
  return fallbackTracer();
}

base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span) {
  return opentracing::ContextWithSpan(ctx, std::move(span));
}

std::shared_ptr<Span> SpanFromContextSafe(const base::Context* ctx) {
  if (ctx) {
    if (auto s = std::dynamic_pointer_cast<Span>(opentracing::SpanFromContext(*ctx))) return s;
  }
  return GlobalTracer()->StartTraceSpan("defaultRootSpanName");
}

std::string GetComponentName() {
  std::lock_guard<std::mutex> lock(names().mu);
  return names().currentComponentName;
}

std::string GetCurrentExecName() {
  std::lock_guard<std::mutex> lock(names().mu);
  return names().currentExecName;
}

std::string GetComponentNameOrExecName() {
  // The getters lock one after the other. Holding the mutex here around them would deadlock, since
  // std::mutex is not recursive.
  std::string component = GetComponentName();
  return component.empty() ? GetCurrentExecName() : component;
}

void Init(std::string_view firstArg) {
  // Comes before the early return, so the hook is installed even without an executable name; the
  // tracer is not.
  SetGlobalMetric(std::make_shared<emptyMetrics>());
  if (firstArg.empty()) return;  // no executable name: keep "Unknown"
  const std::string base = lastPathElement(firstArg);
  std::string exec = base;
  exec.erase(std::remove(exec.begin(), exec.end(), ' '), exec.end());
  {
    std::lock_guard<std::mutex> lock(names().mu);
    names().currentExecName = exec;
  }
  SetGlobalTracer(NewTracer(base));
}

}  // namespace trace
