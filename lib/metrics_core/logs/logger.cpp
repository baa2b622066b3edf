/*
 * Turns key-value pairs into one logfmt line and hands it to a writer. MetricLogger builds six
 * component loggers that share a writer, and Log goes through the logger's fixed pairs, then the
 * call's, evaluating deferred ones on the way. The whole record is assembled before the single
 * write, so a bad key leaves nothing written.
 */
#include "lib/metrics_core/logs/logger.h"

#include "lib/base/time.h"
#include "lib/metrics_core/logs/caller.h"
#include "lib/metrics_core/logs/logs.h"

namespace metrics_core::logs {

const base::Error errOddKeyValueCount = base::New("the size of key-value list is odd");

namespace {

const base::Error& ErrInvalidKey() {
  static const base::Error err = base::New("invalid key");
  return err;
}

std::string Evaluate(const KV& kv) {
  if (const auto* s = std::get_if<std::string>(&kv)) return *s;
  const auto& f = std::get<std::function<std::string()>>(kv);
  return f ? f() : std::string("null");
}

// A key without the characters a logfmt key may not hold.
std::string CleanKey(const std::string& k) {
  std::string out;
  for (unsigned char c : k) {
    if (c > ' ' && c != '=' && c != '"' && c < 0x7f) out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace

base::Error ComponentLogger::Log(std::vector<KV> kvs) const {
  if (kvs.size() % 2 != 0) return errOddKeyValueCount;
  std::string record(prefix_);
  bool first = true;
  auto add = [&](const std::vector<KV>& list) -> base::Error {
    // The bound skips a trailing key without a value; only the logger's own list can have one, as
    // the call's count was checked.
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
      // A key is reduced before it is judged: "my key=" becomes mykey, while one with no allowed
      // characters ends the call with an error.
      std::string key = CleanKey(Evaluate(list[i]));
      if (key.empty()) return ErrInvalidKey();
      if (!first) record.push_back(' ');
      first = false;
      record += key;
      record.push_back('=');
      record += LogfmtValue(Evaluate(list[i + 1]));
    }
    return nullptr;
  };
  if (base::Error err = add(kvs_)) return err;
  if (base::Error err = add(kvs)) return err;
  record.push_back('\n');
  auto written = w_->Write(std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size()));
  return written.ok() ? nullptr : written.err();
}

MetricLogger::MetricLogger(std::shared_ptr<writers::LineWriter> w, std::vector<KV> keyValues,
                           std::string prefix)
    : w_(w) {
  // The order must match the indexes the accessors use, 0 for Debug to 4 for Fatal; the logger
  // without a level goes last, at 5.
  static const char* const levels[] = {"Debug", "Info", "Warn", "Error", "Fatal"};
  for (const char* level : levels) {
    std::vector<KV> kvs{std::string("level"), std::string(level)};
    kvs.insert(kvs.end(), keyValues.begin(), keyValues.end());
    loggers_.emplace_back(w, std::move(kvs), prefix);
  }
  loggers_.emplace_back(w, std::move(keyValues), prefix);
}

std::shared_ptr<MetricLogger> NewLogger(std::shared_ptr<writers::LineWriter> w,
                                        std::vector<KV> keyValues, std::string prefix) {
  return std::make_shared<MetricLogger>(std::move(w), std::move(keyValues), std::move(prefix));
}

namespace {

// Both values are deferred because they differ per record; CurrentCaller must run inside Log, on
// the thread whose scope names the caller.
std::vector<KV> DefaultPairs() {
  return {std::string("ts"),
          std::function<std::string()>([] { return base::Now().Format("2006-01-02 15:04:05.000"); }),
          std::string("caller"), std::function<std::string()>(CurrentCaller)};
}

}  // namespace

std::shared_ptr<MetricLogger> NewDefaultLogger(std::string prefix) {
  return NewLogger(std::make_shared<writers::ConsoleWriter>(), DefaultPairs(), std::move(prefix));
}

std::shared_ptr<MetricLogger> NewDefaultFileLogger(const std::string& filename, std::string prefix) {
  return NewLogger(std::make_shared<writers::FileWriter>(filename, writers::Daily), DefaultPairs(),
                   std::move(prefix));
}

}  // namespace metrics_core::logs
