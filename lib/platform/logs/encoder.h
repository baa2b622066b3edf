// The line encoder of the service logger's text lines, its pool, and the date text of a line.
// One encoder is used by one thread at a time; the pool and timeDate are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/platform/logs/utils/value.h"

namespace platform::logs {

class KVEncoder {
 public:
  virtual ~KVEncoder() = default;
  // For each whole pair: key, "=", value, one blank; a lone last element is skipped.
  virtual void AppendKVs(const utils::Values& kvs) = 0;
  virtual std::string_view Bytes() const = 0;
  // Writes the record end, one line break.
  virtual void EndRecord() = 0;
  virtual void Reset() = 0;
  virtual std::string String() const = 0;
  virtual std::pair<int, base::Error> Write(std::string_view bytes) = 0;
};

class KvorpLogKVEncoder : public KVEncoder {
 public:
  void AppendKVs(const utils::Values& kvs) override;
  std::string_view Bytes() const override { return buf_; }
  void EndRecord() override { buf_.push_back('\n'); }
  void Reset() override { buf_.clear(); }
  std::string String() const override { return buf_; }
  std::pair<int, base::Error> Write(std::string_view bytes) override;
  std::pair<int, base::Error> WriteString(std::string_view s) { return Write(s); }

 private:
  std::string buf_;
};

std::unique_ptr<KvorpLogKVEncoder> NewKvorpLogKVEncoder();

// Encoders reused from line to line; Put resets the encoder. Keeps at most a few spare ones.
class EncoderPool {
 public:
  std::unique_ptr<KvorpLogKVEncoder> Get();
  void Put(std::unique_ptr<KvorpLogKVEncoder> enc);
};
EncoderPool& logEncoderPool();

// "YYYY-MM-DD hh:mm:ss,mmm" of t in its own zone (23 bytes), followed by the 5 bytes of zone
// when includeZone is set (28 bytes).
std::string timeDate(const base::Time& t, bool includeZone, std::span<const char, 5> zone);

}  // namespace platform::logs
