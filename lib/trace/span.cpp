/*
 * Implements a span as two layers of state. Name, tags, log records and duration live in the span
 * and are accessed under mu_, while baggage and track log live in the SpanContext, which does its
 * own locking. Track-log entries and baggage are written to each referenced context before the
 * span's own, so the contexts it was started from see them as well. Injection tags the span first
 * and then hands its context to the tracer with a carrier.
 */
#include "lib/trace/span.h"

#include <mutex>

#include "lib/base/panic.h"
#include "lib/trace/metric_api.h"
#include "lib/trace/propagation.h"
#include "lib/trace/tracer.h"

namespace trace {
// The context must not be null, since its parent id is read here. rootSpan_ reads the member
// context_, not the parameter that was moved from, and this relies on context_ being declared
// before rootSpan_ in the class. The flag is settled once, at construction.
Span::Span(std::string operationName, std::shared_ptr<trace::Tracer> tracer,
           std::shared_ptr<SpanContext> context, base::Time startTime, trace::Tags tags,
           std::vector<Reference> references)
    : operationName_(std::move(operationName)), tracer_(std::move(tracer)),
      context_(std::move(context)), startTime_(std::move(startTime)), tags_(std::move(tags)),
      rootSpan_(context_->ParentID() == 0), references_(std::move(references)) {}

// ---- track log ----

void Span::track(std::string entry) {
  // The referenced contexts get copies and the span's own context takes the original last; moving
  // it earlier would leave the others an emptied string.
  for (const Reference& ref : references_) ref.Context->append(entry);
  context_->append(std::move(entry));
}

void Span::AppendRPCTrackLog(const std::vector<std::string>& entries) {
  for (const std::string& e : entries) track(e);
}

void Span::AppendTrackLog(std::string_view module, std::chrono::steady_clock::time_point start,
                          const base::Error& err) {
  AppendTrackLogWithDuration(module, base::MonoSince(start), err);
}

void Span::AppendTrackLogWithDuration(std::string_view module, base::Duration duration,
                                      const base::Error& err) {
  std::string entry(module);
  // Division drops fractions, and a duration under one millisecond adds no number. Module "db"
  // with 12.9 ms and the error "timeout" gives "db:12/timeout"; with 0.9 ms and no error it gives
  // just "db".
  const int64_t ms = duration.Nanoseconds() / 1000000;
  if (ms > 0) {
    entry += ':';
    entry += std::to_string(ms);
  }
  if (err) {
    entry += '/';
    entry += err.Message().substr(0, maxErrorLen);
  }
  track(std::move(entry));
}

std::vector<std::string> Span::TrackLog() const { return context_->trackLogs(); }

std::string Span::JoinedTrackLog(std::string_view sep) const {
  return context_->joinedTrackLogs(sep);
}

// ---- the tracer interface ----

void Span::Finish() { FinishWithOptions({}); }

void Span::FinishWithOptions(const opentracing::FinishOptions& opts) {
  // An unset finish time means now. It is read before the lock is taken, so waiting for mu_ does
  // not lengthen the duration.
  const base::Time finish = opts.FinishTime.IsZero() ? base::Now() : opts.FinishTime;
  std::unique_lock lock(mu_);
  duration_ = finish.Sub(startTime_);
  // Records are appended after those already logged, first LogRecords and then the converted
  // BulkLogData. A further call would set the duration anew and append its records again.
  logs_.insert(logs_.end(), opts.LogRecords.begin(), opts.LogRecords.end());
  for (const opentracing::LogData& ld : opts.BulkLogData) logs_.push_back(ld.ToLogRecord());
}

Span& Span::SetOperationName(std::string_view name) {
  std::unique_lock lock(mu_);
  operationName_ = std::string(name);
  return *this;
}

Span& Span::SetTag(std::string_view key, opentracing::Value value) {
  std::unique_lock lock(mu_);
  tags_[std::string(key)] = std::move(value);
  return *this;
}

void Span::LogFields(std::vector<opentracing::Field> fields) {
  // The time is taken before the lock, so records from several threads may be stored slightly out
  // of time order.
  opentracing::LogRecord rec{base::Now(), std::move(fields)};
  std::unique_lock lock(mu_);
  logs_.push_back(std::move(rec));
}

void Span::LogKV(const std::vector<opentracing::Value>& alternatingKeyValues) {
  base::Result<std::vector<opentracing::Field>> fields =
      opentracing::InterleavedKVToFields(alternatingKeyValues);
  if (!fields.ok()) {
    // Arguments that do not form key-value pairs still leave a trace: a record with the conversion
    // error and the function's name takes their place.
    LogFields({opentracing::ErrorField(fields.err()), opentracing::String("function", "LogKV")});
    return;
  }
  LogFields(std::move(*fields));
}

Span& Span::SetBaggageItem(std::string_view key, std::string_view value) {
  const std::string k(key);
  // Each context locks for itself, so another thread may briefly see the new value in a referenced
  // context and the old one in the span's own. Earlier values of the key are replaced, not
  // extended.
  for (const Reference& ref : references_) ref.Context->setBaggageItem(k, {std::string(value)});
  context_->setBaggageItem(k, {std::string(value)});
  return *this;
}

std::string Span::BaggageItem(std::string_view key) const {
  return context_->joinedBaggageItem(std::string(key), ",");
}

std::shared_ptr<opentracing::Tracer> Span::Tracer() const { return tracer_; }

// ---- reading ----

std::vector<opentracing::LogRecord> Span::Logs() const {
  std::shared_lock lock(mu_);
  return logs_;
}

std::string Span::OperationName() const {
  std::shared_lock lock(mu_);
  return operationName_;
}

trace::Tags Span::Tags() const {
  std::shared_lock lock(mu_);
  return tags_;
}

std::string Span::String() const {
  return base::Sprintf("%s:%s", context_->TraceID(), context_->SpanID().String());
}

base::Duration Span::Duration() const {
  std::shared_lock lock(mu_);
  return duration_;
}

// ---- log lines ----

void Span::output(log::Level level, const std::source_location& loc, std::string_view msg) const {
  log::DefaultLogger().Output(String(), level, loc, msg);
}

void Span::raisePanic(const std::string& msg) const { base::ThrowPanic(String() + " -> " + msg); }

// ---- propagation ----

base::Error Span::InjectWithHTTPHeader(std::string_view method, opentracing::HTTPHeader& header) {
  // The tags are set before the injection and stay on the span even if it returns an error.
  SetTag("span.kind", "client");
  SetTag("http.method", method);
  opentracing::HTTPHeadersCarrier carrier(header);
  return tracer_->Inject(*context_, HTTPHeaders, carrier);
}

base::Error Span::InjectWithGRPCHeader(Metadata& md) {
  SetTag("span.kind", "client");
  GRPCMetaDataCarrier carrier(md);
  return tracer_->Inject(*context_, GPRCMetadata, carrier);
}

// traceID_ is written without a lock, which is why no other thread may use the span during the
// call. Empty text passes the check and is stored, leaving the context without a trace id.
void Span::SetTraceID(std::string_view id) {
  if (IsPrintableASCII(id)) {
    context_->traceID_ = std::string(id);
    return;
  }
  const std::string replacement = RandomID().String();
  // The hex form shows bytes a log line may not display: "a", tab, "b" appears as 610962. The
  // counter below carries the same form as its tag.
  log::Infof("invalid traceID: [%s], hex:[%x], will convert to random id:[%s].", id, id,
             replacement);
  GlobalMetric()->EmitCounter("trace.invalid.trace_id", int64_t{1},
                              {{"rawIdHex", base::Sprintf("%x", id)}});
  context_->traceID_ = replacement;
}

}  // namespace trace
