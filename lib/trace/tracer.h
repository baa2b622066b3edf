// The span tracer: starts spans (inheriting identifiers and baggage from the
// referenced parent), the process-wide tracer, spans carried in request
// contexts, and the component and executable names. A tracer may be used
// from any thread; Init runs once during start-up, before other threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/trace/opentracing/tracer.h"
#include "lib/trace/span.h"

namespace trace {

inline constexpr int defaultMaxLogsPerSpan = 50;

struct Options {
  int maxLogsPerSpan = 0;
};

class Tracer;
using TracerOption = std::function<void(Tracer&)>;

class Tracer final : public opentracing::Tracer, public std::enable_shared_from_this<Tracer> {
 public:
  // Use NewTracer.
  Tracer(std::string serviceName, const std::vector<TracerOption>& options);

  // Applies the options in order to an empty record and starts a span
  // (a trace::Span behind the interface).
  std::shared_ptr<opentracing::Span> StartSpan(
      std::string_view operationName,
      const std::vector<opentracing::StartSpanOption>& opts = {}) override;
  // The same, typed.
  std::shared_ptr<Span> StartTraceSpan(std::string_view operationName,
                                       const std::vector<opentracing::StartSpanOption>& opts = {});
  base::Error Inject(const opentracing::SpanContext& sc, int format,
                     opentracing::Carrier& carrier) override;
  base::Result<std::shared_ptr<opentracing::SpanContext>> Extract(
      int format, opentracing::Carrier& carrier) override;
  // Does nothing.
  base::Error Close() { return {}; }

  const std::string& ServiceName() const { return serviceName_; }
  Options& options() { return options_; }

 private:
  std::string serviceName_;
  Options options_;
};

std::shared_ptr<Tracer> NewTracer(std::string serviceName,
                                  const std::vector<TracerOption>& options = {});

// Makes the tracer the process-wide one.
void SetGlobalTracer(std::shared_ptr<Tracer> tracer);
// The process-wide tracer of this package (one named after the executable
// until start-up installs another).
std::shared_ptr<Tracer> GlobalTracer();

// A request context that carries the span.
base::Context ContextWithSpan(const base::Context& ctx, std::shared_ptr<Span> span);
// The span ctx carries, or a new root span "defaultRootSpanName" (not stored
// in ctx) when ctx is absent or carries no span of this package.
std::shared_ptr<Span> SpanFromContextSafe(const base::Context* ctx);
inline std::shared_ptr<Span> SpanFromContextSafe(const base::Context& ctx) {
  return SpanFromContextSafe(&ctx);
}

std::string GetComponentName();
std::string GetCurrentExecName();
std::string GetComponentNameOrExecName();

// Start-up: installs the empty metric hook, takes the executable name from
// the first command-line argument (its last path element, blanks removed)
// and installs a tracer named after it (blanks kept).
void Init(std::string_view firstArg);

}  // namespace trace
