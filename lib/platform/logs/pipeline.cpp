// The record pipeline of the service logger: what happens between a logging call and the queues.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/base/fmt.h"
#include "lib/platform/ctxvalues/ctxvalues.h"
#include "lib/platform/logs/ctx_kvs.h"
#include "lib/platform/logs/logger.h"
#include "lib/platform/logs/stack.h"
#include "lib/platform/logs/utils/span_id.h"

namespace platform::logs {
namespace {

// An unset and an empty variable both give "-", so the pair never has an empty value.
std::string getHostEnv() {
  const char* v = std::getenv("DRAVIK_HOST_ENV");
  return v == nullptr || *v == '\0' ? "-" : v;
}

// Writes straight to the descriptor, past the logger, and ignores the result: a failed write of an
// error message has nowhere else to go.
void stderrLine(const std::string& text) {
  ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
  (void)n;
}

// The marked form: whole pairs become "{{key=value}}" groups of the message.
std::string markedMessage(const std::string& msg, const utils::Values& kvs) {
  std::string out = msg;
  if (!out.empty()) out.push_back(' ');
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    out += "{{" + kvs[i].text() + "=" + kvs[i + 1].text() + "}} ";
  }
  // Removes one blank, the one after the message or the last group: "m" with a and 1 becomes "m
  // {{a=1}} " and then "m {{a=1}}". The empty test is needed because back() on an empty string is
  // undefined.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Runs wholly on the caller's thread up to the queues. The level and running tests come first, so
// a rejected record costs no formatting and is not counted.
void Logger::fmtLog(const base::Context& ctx, Level level, std::string location, std::string msg,
                    utils::Values kvs, const std::source_location& where) {
  if (level < CtxLevel(ctx)) return;
  if (!isRunning()) return;
  // Counts before queueing, so a record later dropped by a full queue is included. An error here
  // is only reported and the record goes on.
  if (base::Error err = metrics_->doMetrics(ctx, level, values_.brast)) {
    stderrLine(base::Sprintf("Failed to do metrics: %v\n", err.Message()));
  }
  utils::Values all = GetAllKVs(ctx);
  if (all.empty()) {
    all = std::move(kvs);
  } else {
    all.insert(all.end(), std::make_move_iterator(kvs.begin()), std::make_move_iterator(kvs.end()));
  }
  if (addEnv_) {
    all.insert(all.end(), {"_env", values_.env, "_env_type", getHostEnv()});
  }
  // Every element becomes a text; the marked form keeps whole pairs only.
  size_t count = values_.enableSecMark ? all.size() / 2 * 2 : all.size();
  utils::Values texts;
  texts.reserve(count + 4);
  for (size_t i = 0; i < count; ++i) texts.emplace_back(utils::Value2Str(all[i]));
  if (values_.enableSecMark) {
    msg = markedMessage(msg, texts);
    texts.clear();
    texts.insert(texts.end(), {"current_version", values_.currVersion});
  }
  // Comes after the marking, so the stack stays a key-value of its own and is not folded into the
  // message.
  if (auto stack = ctx.Value<StackInfo>(kStackInfoKey)) {
    if (*stack == StackInfo::CurrTask) {
      texts.insert(texts.end(), {"stack", currentTaskStack()});
    } else if (*stack == StackInfo::AllTasks) {
      texts.insert(texts.end(), {"stack", allTasksStack()});
    }
  }
  if (!providers_.empty() || !providerPluses_.empty()) {
    fmtForProvider(ctx, level, location, msg, texts, where);
  }
  if (!kvproviders_.empty()) fmtForKVProvider(ctx, level, location, msg, texts, where);
}

template <class Record>
void Logger::put(std::deque<Record>& queue, Record rec) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The limit holds for each queue by itself, though both share one mutex.
    if (queue.size() < bufLen_) {
      queue.push_back(std::move(rec));
      cv_.notify_one();
      return;
    }
  }
  // A full queue drops the record: the caller never waits for the worker.
  dropped_.fetch_add(1, std::memory_order_relaxed);
  // Reached after the guard's block has ended, so the metrics call does not hold up the worker or
  // other callers.
  metrics_->queueFull(values_.brast);
}

// The context's location wins, then the one given by the call, and last the source position. With
// a call depth of 0 or less, the given text is returned even when it is empty.
std::string Logger::computedLocation(const base::Context& ctx, const std::string& given,
                                     const std::source_location& where) const {
  if (auto loc = ctx.Value<std::string>(LocationCtxKey)) return *loc;
  if (!given.empty() || callDepth_ <= 0) return given;
  return logs::location(where, useFullPath_ || values_.enableSecMark);
}

void Logger::fmtForProvider(const base::Context& ctx, Level level, const std::string& location,
                            const std::string& msg, const utils::Values& kvs,
                            const std::source_location& where) {
  LogMsg rec;
  rec.Msg = msg;
  rec.Level = level;
  rec.Location = computedLocation(ctx, location, where);
  // Taken here, so the line shows when the call was made and not when the worker got to it.
  rec.Time = base::Now().Local();
  if (disableStdCtx_) {
    rec.Ctx = ctx;
  } else {
    // Builds a new context with just the log ID and the span ID, so a queued record does not keep
    // the caller's other values alive.
    base::Context reduced = ctxvalues::SetLogID(base::Background(), ctxvalues::LogIDDefault(ctx));
    rec.Ctx = base::WithValue(reduced, utils::kSpanIDKey,
                              std::make_shared<const uint64_t>(utils::SpanIDFromContext(ctx)));
  }
  rec.Kvs = kvs;
  put(buf_, std::move(rec));
}

void Logger::fmtForKVProvider(const base::Context& ctx, Level level, const std::string& location,
                              const std::string& msg, const utils::Values& kvs,
                              const std::source_location& where) {
  KVLogMsg rec;
  rec.msg = msg;
  rec.level = level;
  rec.headers["level"] = std::string(LevelName(level));
  rec.headers["timestamp"] = std::to_string(base::Now().UnixMilli());
  std::string loc = computedLocation(ctx, location, where);
  // An empty location is still sent when a call depth is set or the context holds one.
  if (!loc.empty() || callDepth_ > 0 || ctx.Value<std::string>(LocationCtxKey)) {
    rec.headers["location"] = loc;
  }
  rec.headers["host"] = values_.hostIP;
  rec.headers["brast"] = values_.brast;
  rec.headers["cluster"] = values_.cluster;
  rec.headers["logid"] = ctxvalues::LogIDDefault(ctx);
  rec.headers["stage"] = values_.stage;
  rec.headers["pod_name"] = values_.podName;
  rec.headers["span_id"] = base::Sprintf("%x", utils::SpanIDFromContext(ctx));
  // Walks whole pairs, so a lone last element is left out, and a repeated key keeps its last
  // value.
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    rec.kvs[utils::Value2Str(kvs[i])] = utils::Value2Str(kvs[i + 1]);
  }
  put(kvbuf_, std::move(rec));
}

}  // namespace platform::logs
