/*
 * Builds metric blocks in memory and joins them on request. AppendMetric finds or creates the
 * block for a time offset and merge key and makes it the current one; AppendMeasurement then adds
 * records to that block, so a header call has to come first. Encode fills in the length and count
 * of the blocks that hold records and copies them out, without ending the cycle. Clear ends a
 * cycle but keeps recently used blocks for the next one, while Reset drops them all.
 */
#include "lib/metrics_codec/flat_metrics.h"

#include <functional>

#include "lib/metrics_codec/codec.h"
#include "lib/metrics_codec/errors.h"

namespace metrics_codec {
namespace {

constexpr size_t kNewBlockCapacity = 1024;
constexpr size_t kReplacedBlockCapacity = 256;

// One metric block at one time offset.
struct flatSeries {
  // Zero means a block that is empty or has only its header; Encode skips both.
  int seriesCount = 0;
  // Clear calls since the last header write. A block used in one cycle and then left alone reaches
  // 1 at the Clear ending that cycle and is dropped at the fifth.
  int idle = 0;
  Bytes bytes;
};

// Hashes texts and views alike, so the merge key is looked up in the scratch buffer.
struct KeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct mergedMetrics {
  // Set when a block under this offset is asked for in the current cycle, unset by Clear.
  bool initialized = false;
  std::unordered_map<std::string, std::unique_ptr<flatSeries>, KeyHash, std::equal_to<>>
      mergedSeries;
};

class flatMetrics final : public FlatMetrics {
 public:
  explicit flatMetrics(bool useCodecV4) : useCodecV4_(useCodecV4) {}

  base::Error AppendMetric(std::string_view name, MType type, std::span<const Field> fields,
                           base::Time t) override {
    // Refused before any state changes, so the current block stays current.
    if (fields.size() > MaxFieldCount) return ErrTooManyFieldNames;
    bool writeHeader = false;
    flatSeries* block = findOrCreate(name, type, fields, t, &writeHeader);
    if (writeHeader) {
      block->idle = 0;
      block->bytes.clear();
      Bytes& b = block->bytes;
      // Placeholders for the block length at byte 0 and the record count at byte 4. Encode
      // overwrites them at these positions, so nothing may go ahead of them.
      EncodeInt32(b, 0);
      EncodeInt32(b, 0);
      EncodeInt8(b, static_cast<int8_t>(type));
      const std::string_view one[] = {name};
      EncodeInt32(b, static_cast<int32_t>(Fnv32a(one)));
      if (useCodecV4_) EncodeInt64(b, t.Unix());
      EncodeStr(b, name);
      EncodeInt32(b, static_cast<int32_t>(fields.size()));
      for (const Field& f : fields) {
        EncodeStr(b, f.Name);
        EncodeInt8(b, f.VType);
      }
    }
    lastUsedSeries_ = block;
    return nullptr;
  }

  base::Error AppendMeasurement(int32_t hash, std::span<const uint8_t> tags,
                                std::span<const int32_t> fieldIndices,
                                std::span<const double> values) override {
    if (lastUsedSeries_ == nullptr) return ErrMissMetricHeader;
    flatSeries& s = *lastUsedSeries_;
    size_t oldLen = s.bytes.size();
    // A header counts towards the size and the metric total only with its first record, which
    // keeps size_ equal to what Encode appends. With a 36-byte header and two 42-byte records it
    // goes from 0 to 78, then to 120.
    if (s.seriesCount == 0) {
      size_ += static_cast<int>(oldLen);
      ++totalMetricCount_;
    }
    ++totalSeriesCount_;
    ++s.seriesCount;
    EncodeInt32(s.bytes, hash);
    s.bytes.insert(s.bytes.end(), tags.begin(), tags.end());
    if (useCodecV4_) EncodeInt32Array(s.bytes, fieldIndices);
    EncodeFloatArrayV3(s.bytes, values);
    size_ += static_cast<int>(s.bytes.size() - oldLen);
    return nullptr;
  }

  void Encode(Bytes& buf) override {
    for (auto& [offset, tb] : metrics_) {
      if (!tb.initialized) continue;
      for (auto& [key, s] : tb.mergedSeries) {
        if (s->seriesCount <= 0) continue;
        // The length covers the whole block, these eight bytes included, so a reader gets to the
        // next block by adding it.
        FillBackInt32(s->bytes, 0, static_cast<int32_t>(s->bytes.size()));
        FillBackInt32(s->bytes, 4, s->seriesCount);
        buf.insert(buf.end(), s->bytes.begin(), s->bytes.end());
      }
    }
  }

  void Clear() override {
    baseTime_ = base::Time();
    // Must not survive this call, since the loop below may free the block it points to.
    lastUsedSeries_ = nullptr;
    size_ = totalSeriesCount_ = totalMetricCount_ = 0;
    for (auto& [offset, tb] : metrics_) {
      for (auto it = tb.mergedSeries.begin(); it != tb.mergedSeries.end();) {
        flatSeries& s = *it->second;
        if (++s.idle >= maxIdleWindow) {
          it = tb.mergedSeries.erase(it);
          continue;
        }
        // Blocks under an offset not used in this cycle were already emptied by an earlier Clear.
        if (tb.initialized) {
          s.seriesCount = 0;
          if (s.bytes.capacity() >= RecycleBufferCapLimit) {
            // clear() would keep the capacity; assigning a new buffer is what gives the memory
            // back.
            s.bytes = Bytes();
            s.bytes.reserve(kReplacedBlockCapacity);
          } else {
            s.bytes.clear();
          }
        }
        ++it;
      }
      tb.initialized = false;
    }
  }

  void Reset() override {
    Clear();
    metrics_.clear();
  }

  // After true, records are refused until the next AppendMetric, which also sets a new base time.
  // The blocks themselves stay and can be found again by their key.
  void SetNeedAppendMetricNameFirst(bool need) override {
    if (!need) return;
    lastUsedSeries_ = nullptr;
    baseTime_ = base::Time();
  }

  bool IsSeriesAppendable() const override {
    return lastUsedSeries_ != nullptr && !lastUsedSeries_->bytes.empty();
  }
  int Size() const override { return size_; }
  int GetMetricCount() const override { return totalMetricCount_; }
  int GetSeriesCount() const override { return totalSeriesCount_; }

 private:
  flatSeries* findOrCreate(std::string_view name, MType type, std::span<const Field> fields,
                           base::Time t, bool* writeHeader) {
    // The first time seen after the base was cleared gets offset 0; a time one second later gets
    // 1000000000.
    if (baseTime_.IsZero()) baseTime_ = t;
    int64_t offset = t.UnixNano() - baseTime_.UnixNano();
    keyBuf_.clear();
    std::string_view key = generateKey(keyBuf_, name, type, fields);
    mergedMetrics& tb = metrics_[offset];
    // Has to be read before the flag is set, because the first request for an offset in a cycle
    // writes the header anew.
    bool wasInitialized = tb.initialized;
    tb.initialized = true;
    auto it = tb.mergedSeries.find(key);
    if (it == tb.mergedSeries.end()) {
      auto s = std::make_unique<flatSeries>();
      s->bytes.reserve(kNewBlockCapacity);
      it = tb.mergedSeries.emplace(std::string(key), std::move(s)).first;
    }
    flatSeries* block = it->second.get();
    *writeHeader = !wasInitialized || block->bytes.empty();
    return block;
  }

  const bool useCodecV4_;
  flatSeries* lastUsedSeries_ = nullptr;
  base::Time baseTime_;
  std::unordered_map<int64_t, mergedMetrics> metrics_;
  Bytes keyBuf_;  // scratch storage of the merge key being looked up
  int size_ = 0;
  int totalMetricCount_ = 0;
  int totalSeriesCount_ = 0;
};

}  // namespace

std::unique_ptr<FlatMetrics> NewFlatMetrics(bool useCodecV4) {
  return std::make_unique<flatMetrics>(useCodecV4);
}

}  // namespace metrics_codec
