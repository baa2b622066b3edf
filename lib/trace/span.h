// A span of the span tracer: a named unit of work with identifiers, tags,
// log records and baggage, and the track log of its steps. A span may be used
// from several threads at once: its name, tags, records and duration are
// guarded by its own lock, its baggage and track log by its context's lock.
// SetTraceID is the exception: call it only while no other thread uses the span.
#pragma once

#include <chrono>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/duration.h"
#include "lib/base/error.h"
#include "lib/base/fmt.h"
#include "lib/base/time.h"
#include "lib/trace/log/logger.h"
#include "lib/trace/opentracing/propagation.h"
#include "lib/trace/span_context.h"
#include "lib/trace/tags.h"

namespace trace {

class Tracer;

// gRPC metadata: lower-case key to its values.
using Metadata = std::map<std::string, std::vector<std::string>>;

class Span final : public opentracing::Span, public std::enable_shared_from_this<Span> {
 public:
  // A referenced context of the span: the reference's kind and its context.
  struct Reference {
    opentracing::SpanReferenceType Type;
    std::shared_ptr<SpanContext> Context;
  };

  // Spans are started by Tracer::StartSpan.
  Span(std::string operationName, std::shared_ptr<trace::Tracer> tracer,
       std::shared_ptr<SpanContext> context, base::Time startTime, trace::Tags tags,
       std::vector<Reference> references);

  // ---- track log ----
  // Appends each text, in order, as a track-log entry.
  void AppendRPCTrackLog(const std::vector<std::string>& entries);
  // AppendTrackLogWithDuration with the monotonic time elapsed since start.
  void AppendTrackLog(std::string_view module, std::chrono::steady_clock::time_point start,
                      const base::Error& err);
  // Appends the entry module[:ms][/error text cut to 32 bytes] to every
  // referenced context and then to the span's own.
  void AppendTrackLogWithDuration(std::string_view module, base::Duration duration,
                                  const base::Error& err);
  // A copy of the context's track log.
  std::vector<std::string> TrackLog() const;
  // The track-log entries joined by sep, read in one go without a copy of the list.
  std::string JoinedTrackLog(std::string_view sep) const;

  // ---- the tracer interface ----
  void Finish() override;
  void FinishWithOptions(const opentracing::FinishOptions& opts) override;
  std::shared_ptr<opentracing::SpanContext> Context() const override { return context_; }
  Span& SetOperationName(std::string_view name) override;
  Span& SetTag(std::string_view key, opentracing::Value value) override;
  void LogFields(std::vector<opentracing::Field> fields) override;
  void LogKV(const std::vector<opentracing::Value>& alternatingKeyValues) override;
  // Sets the key to the one value in each referenced context, then in its own.
  Span& SetBaggageItem(std::string_view key, std::string_view value) override;
  // The key's values joined with ","; empty when absent.
  std::string BaggageItem(std::string_view key) const override;
  std::shared_ptr<opentracing::Tracer> Tracer() const override;
  void LogEvent(std::string_view) override {}
  void LogEventWithPayload(std::string_view, const opentracing::Value&) override {}
  void Log(const opentracing::LogData&) override {}

  // ---- reading ----
  const std::shared_ptr<SpanContext>& TraceContext() const { return context_; }
  std::vector<opentracing::LogRecord> Logs() const;
  std::string OperationName() const;
  // A copy of the tags that later SetTag calls do not change.
  trace::Tags Tags() const;
  const std::string& TraceID() const { return context_->TraceID(); }
  // "<trace id>:<16-digit span id>".
  std::string String() const;
  base::Time StartTime() const { return startTime_; }
  base::Duration Duration() const;
  bool IsRootSpan() const { return rootSpan_; }
  const std::vector<Reference>& References() const { return references_; }

  // ---- propagation ----
  // Tags the span as a client call with the request's method and injects its
  // context into the request's headers.
  base::Error InjectWithHTTPHeader(std::string_view method, opentracing::HTTPHeader& header);
  // Tags the span as a client call and injects its context into the metadata.
  base::Error InjectWithGRPCHeader(Metadata& md);
  // Sets the trace identifier; a text that is not printable ASCII is replaced
  // by a random identifier, logged and counted.
  void SetTraceID(std::string_view id);

  // ---- log lines through the leveled logger, with the span's String as id ----
  template <class... A> void Debugf(log::FormatString f, const A&... a) { logf(log::Ldebug, f, a...); }
  template <class... A> void Infof(log::FormatString f, const A&... a) { logf(log::Linfo, f, a...); }
  template <class... A> void Printf(log::FormatString f, const A&... a) { logf(log::Linfo, f, a...); }
  template <class... A> void Warnf(log::FormatString f, const A&... a) { logf(log::Lwarn, f, a...); }
  template <class... A> void Errorf(log::FormatString f, const A&... a) { logf(log::Lerror, f, a...); }
  template <class... A> void LogPrintf(log::Level level, log::FormatString f, const A&... a) {
    if (level.Valid()) logf(level, f, a...);
  }
  // Writes at Lpanic, then raises base::Panic("<String()> -> <message>").
  template <class... A> [[noreturn]] void Panicf(log::FormatString f, const A&... a) {
    std::string msg = base::Sprintf(f.text, a...);
    output(log::Lpanic, f.loc, msg);
    raisePanic(msg);
  }
  // Writes at Lfatal and ends the process with status 1.
  template <class... A> [[noreturn]] void Fatalf(log::FormatString f, const A&... a) {
    output(log::Lfatal, f.loc, base::Sprintf(f.text, a...));
    std::_Exit(1);
  }
  // Joined forms (operands separated by blanks, one newline at the end). A
  // member call cannot see its caller's place, so these lines name an
  // unknown call site.
  template <class... A> void Debug(const A&... a) { logln(log::Ldebug, a...); }
  template <class... A> void Info(const A&... a) { logln(log::Linfo, a...); }
  template <class... A> void Println(const A&... a) { logln(log::Linfo, a...); }
  template <class... A> void Warn(const A&... a) { logln(log::Lwarn, a...); }
  template <class... A> void Error(const A&... a) { logln(log::Lerror, a...); }
  template <class... A> void LogPrint(log::Level level, const A&... a) {
    if (level.Valid()) logln(level, a...);
  }
  template <class... A> [[noreturn]] void Panic(const A&... a) {
    std::string msg = base::Sprintln(a...);
    output(log::Lpanic, log::Logger::UnknownCallSite(), msg);
    raisePanic(msg);
  }
  template <class... A> [[noreturn]] void Fatal(const A&... a) {
    output(log::Lfatal, log::Logger::UnknownCallSite(), base::Sprintln(a...));
    std::_Exit(1);
  }

 private:
  static bool enabled(log::Level level) {
    return level.value < log::MaxLevel.value && level.value >= log::GetOutputLevel().value;
  }
  template <class... A> void logf(log::Level level, const log::FormatString& f, const A&... a) {
    if (!enabled(level)) return;
    output(level, f.loc, base::Sprintf(f.text, a...));
  }
  template <class... A> void logln(log::Level level, const A&... a) {
    if (!enabled(level)) return;
    output(level, log::Logger::UnknownCallSite(), base::Sprintln(a...));
  }
  void output(log::Level level, const std::source_location& loc, std::string_view msg) const;
  [[noreturn]] void raisePanic(const std::string& msg) const;
  void track(std::string entry);

  mutable std::shared_mutex mu_;
  std::string operationName_;  // guarded by mu_
  std::shared_ptr<trace::Tracer> tracer_;
  std::shared_ptr<SpanContext> context_;
  base::Time startTime_;
  base::Duration duration_;  // guarded by mu_
  trace::Tags tags_;         // guarded by mu_
  std::vector<opentracing::LogRecord> logs_;  // guarded by mu_
  bool rootSpan_;
  std::vector<Reference> references_;
};

}  // namespace trace
