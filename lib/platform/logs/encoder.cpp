#include "lib/platform/logs/encoder.h"

#include <mutex>
#include <vector>

namespace platform::logs {

void KvorpLogKVEncoder::AppendKVs(const utils::Values& kvs) {
  for (size_t i = 0; i + 1 < kvs.size(); i += 2) {
    buf_ += utils::Value2Str(kvs[i]);
    buf_.push_back('=');
    buf_ += utils::Value2Str(kvs[i + 1]);
    buf_.push_back(' ');
  }
}

std::pair<int, base::Error> KvorpLogKVEncoder::Write(std::string_view bytes) {
  buf_.append(bytes);
  return {static_cast<int>(bytes.size()), nullptr};
}

std::unique_ptr<KvorpLogKVEncoder> NewKvorpLogKVEncoder() {
  return std::make_unique<KvorpLogKVEncoder>();
}

namespace {
constexpr size_t kMaxSpareEncoders = 8;
std::mutex poolMu;
std::vector<std::unique_ptr<KvorpLogKVEncoder>>& spareEncoders() {
  static auto* spare = new std::vector<std::unique_ptr<KvorpLogKVEncoder>>();
  return *spare;
}
}  // namespace

std::unique_ptr<KvorpLogKVEncoder> EncoderPool::Get() {
  {
    std::lock_guard<std::mutex> g(poolMu);
    auto& spare = spareEncoders();
    if (!spare.empty()) {
      auto enc = std::move(spare.back());
      spare.pop_back();
      return enc;
    }
  }
  return NewKvorpLogKVEncoder();
}

void EncoderPool::Put(std::unique_ptr<KvorpLogKVEncoder> enc) {
  enc->Reset();
  std::lock_guard<std::mutex> g(poolMu);
  auto& spare = spareEncoders();
  if (spare.size() < kMaxSpareEncoders) spare.push_back(std::move(enc));
}

EncoderPool& logEncoderPool() {
  static EncoderPool pool;
  return pool;
}

namespace {
void digits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}
}  // namespace

std::string timeDate(const base::Time& t, bool includeZone, std::span<const char, 5> zone) {
  char b[28];
  digits(b, t.Year(), 4);
  b[4] = '-';
  digits(b + 5, t.Month(), 2);
  b[7] = '-';
  digits(b + 8, t.Day(), 2);
  b[10] = ' ';
  digits(b + 11, t.Hour(), 2);
  b[13] = ':';
  digits(b + 14, t.Minute(), 2);
  b[16] = ':';
  digits(b + 17, t.Second(), 2);
  b[19] = ',';
  digits(b + 20, t.Nanosecond() / 1000000, 3);
  if (!includeZone) return std::string(b, 23);
  for (int i = 0; i < 5; ++i) b[23 + i] = zone[i];
  return std::string(b, 28);
}

}  // namespace platform::logs
